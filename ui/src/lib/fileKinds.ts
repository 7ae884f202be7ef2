// File kinds, extension badges, size tiers and the extensions that ask before
// they are opened.

export type FileKind = "image" | "video" | "audio" | "archive" | "code" | "doc" | "file";

export const LARGE_FILE_BYTES = 104_857_600; // 100 MiB
export const GIB = 1_073_741_824;

const KINDS: Record<Exclude<FileKind, "file">, string[]> = {
  image: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic", "heif", "ico"],
  video: ["mp4", "mkv", "mov", "avi", "flv", "wmv", "webm", "m4v"],
  audio: ["mp3", "wav", "flac", "aac", "m4a", "ogg"],
  archive: ["zip", "rar", "7z", "tar", "gz", "iso"],
  code: ["js", "ts", "jsx", "tsx", "json", "html", "css", "py", "rs", "java", "go", "c", "cpp"],
  doc: ["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "md"],
};

const KIND_OF = new Map<string, FileKind>();
for (const [kind, exts] of Object.entries(KINDS)) for (const e of exts) KIND_OF.set(e, kind as FileKind);

const ASK_BEFORE_OPEN = new Set([
  "exe", "com", "bat", "cmd", "msi", "msp", "scr", "pif", "cpl", "msc", "gadget", "ps1", "psm1", "vbs", "vbe",
  "js", "jse", "wsf", "wsh", "hta", "reg", "lnk", "jar", "app", "dmg", "pkg", "sh", "command", "run",
]);

// The text after the last "." (the whole name without one), lower-cased.
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function fileKind(name: string | null | undefined): FileKind {
  if (!name) return "file";
  return KIND_OF.get(extensionOf(name)) ?? "file";
}

export function extensionBadge(name: string | null | undefined): string {
  if (!name) return "FILE";
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return "FILE";
  return name.slice(dot + 1).toUpperCase().slice(0, 4);
}

export const isPlainTextFile = (name: string | null | undefined) => !!name && extensionOf(name) === "txt";

export type SizeTier = "small" | "medium" | "large";

export function sizeTier(size: number | null | undefined): SizeTier {
  const n = typeof size === "number" && Number.isFinite(size) ? size : 0;
  if (n >= GIB) return "large";
  if (n >= LARGE_FILE_BYTES) return "medium";
  return "small";
}

export function isLargeFile(msg: { kind: string; fileSize: number | null }): boolean {
  return msg.kind === "file" && typeof msg.fileSize === "number" && msg.fileSize >= LARGE_FILE_BYTES;
}

export function asksBeforeOpening(name: string | null | undefined): boolean {
  if (!name) return false;
  return ASK_BEFORE_OPEN.has(extensionOf(name));
}
