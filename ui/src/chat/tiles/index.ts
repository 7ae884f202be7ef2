export { FileIcon, fileIconColor } from "./fileIcons";
export { FileTile, isMediaName, mainActionOf, type FileTileForm, type FileTileProps } from "./FileTile";
export { localFileUrl } from "./localFile";
export { PreviewTile, useNearViewport, type PreviewTileProps } from "./PreviewTile";
