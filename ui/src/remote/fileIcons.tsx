// The explorer's icon per file kind: the whole lower-cased name first, then
// "readme"/"license" prefixes, then the extension.

import {
  BookOpen,
  Container,
  Cpu,
  Database,
  Disc,
  File,
  FileArchive,
  FileAudio,
  FileCode,
  FileImage,
  FileJson,
  FileLock,
  FileSpreadsheet,
  FileText,
  FileVideo,
  GitBranch,
  Package,
  Palette,
  PenTool,
  Presentation,
  Scale,
  ScrollText,
  Smartphone,
  SquareTerminal,
  Terminal,
  Type,
  type LucideIcon,
} from "lucide-react";

const BY_NAME: Record<string, string> = {
  "package.json": "manifest",
  "package-lock.json": "manifest",
  "yarn.lock": "lock",
  "pnpm-lock.yaml": "lock",
  dockerfile: "container",
  "docker-compose.yml": "container",
  "docker-compose.yaml": "container",
  ".gitignore": "git",
  ".gitattributes": "git",
};

const BY_EXT: Record<string, string> = {};
const add = (kind: string, exts: string) => exts.split(" ").forEach((e) => (BY_EXT[e] = kind));
add("lock", "lock");
add("pdf", "pdf");
add("word", "doc docx rtf");
add("sheet", "xls xlsx csv");
add("slides", "ppt pptx");
add("text", "txt");
add("log", "log");
add("markdown", "md");
add("image", "png jpg jpeg gif webp bmp heic");
add("vector", "svg");
add("video", "mp4 mkv mov avi webm");
add("audio", "mp3 wav flac aac m4a");
add("archive", "zip rar 7z tar gz");
add("disc", "iso");
for (const group of "js mjs cjs;jsx;ts;tsx;html htm;css;scss sass less;json;py;rs;go;java;kt;swift;php;dart;c h;cpp cc hpp;rb;lua;vue;xml;yaml yml".split(";"))
  add(`code-${group.split(" ")[0]}`, group);
add("shell", "sh bash zsh bat cmd");
add("powershell", "ps1");
add("program", "exe dll");
add("android", "apk");
add("database", "db sqlite");
add("psd", "psd");
add("ai", "ai");
add("fig", "fig");
add("font", "ttf otf woff woff2");

export function iconKind(name: string): string {
  const lower = name.toLowerCase();
  const whole = BY_NAME[lower];
  if (whole) return whole;
  if (lower.startsWith("readme")) return "readme";
  if (lower.startsWith("license")) return "license";
  const dot = lower.lastIndexOf(".");
  return (dot >= 0 && BY_EXT[lower.slice(dot + 1)]) || "file";
}

const ICONS: Record<string, LucideIcon> = {
  manifest: Package,
  lock: FileLock,
  container: Container,
  git: GitBranch,
  pdf: FileText,
  word: FileText,
  sheet: FileSpreadsheet,
  slides: Presentation,
  text: FileText,
  log: ScrollText,
  markdown: FileText,
  image: FileImage,
  vector: PenTool,
  video: FileVideo,
  audio: FileAudio,
  archive: FileArchive,
  disc: Disc,
  shell: Terminal,
  powershell: SquareTerminal,
  program: Cpu,
  android: Smartphone,
  database: Database,
  psd: Palette,
  ai: PenTool,
  fig: Palette,
  font: Type,
  readme: BookOpen,
  license: Scale,
  file: File,
};

export function KindIcon({ name, size }: { name: string; size: number }) {
  const kind = iconKind(name);
  const Icon = ICONS[kind] ?? (kind.startsWith("code-") ? (kind === "code-json" ? FileJson : FileCode) : File);
  return <Icon size={size} className={`kind-icon kind-${kind}`} aria-hidden="true" />;
}
