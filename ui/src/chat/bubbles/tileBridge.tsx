// The shared preview tile and file icon, as the media cards use them.

import { useState } from "react";
import { fileKind } from "../../lib/fileKinds";
import { useT } from "../../lib/i18nReact";
import { localFileUrl } from "./caches";
import { activate, FileIconStub } from "./fileParts";

// Stand-in until the shared tile lands: the picture, or the icon with the
// fallback text when it cannot be shown.
export function PreviewTile({ path, name, onActivate }: { path: string; name: string | null; onActivate: () => void }) {
  const t = useT();
  const [failed, setFailed] = useState<string | null>(null);
  const image = fileKind(name) === "image" && failed !== path;
  return (
    <div className="preview-tile-stub" {...activate(onActivate)}>
      {image ? (
        <img src={localFileUrl(path)} alt={name ?? t("file.imagePreview")} loading="lazy" decoding="async" onError={() => setFailed(path)} />
      ) : (
        <span className="preview-tile-icon">
          <FileIconStub name={name} size={26} />
          {failed === path && <span>{t("file.previewUnavailable")}</span>}
        </span>
      )}
    </div>
  );
}

export const FileIcon = FileIconStub;
