// The file icon table: one drawing and one fixed colour per extension.

import {
  Archive,
  Atom,
  Braces,
  Code,
  Cog,
  File,
  FileSpreadsheet,
  FileText,
  FileType,
  Bird,
  Image,
  Music,
  Presentation,
  SquareTerminal,
  Video,
  type LucideIcon,
} from "lucide-react";
import { extensionOf } from "../../lib/fileKinds";

interface IconRow {
  exts: string[];
  icon: LucideIcon | "pdf" | "doc" | "md";
  color: string;
}

const ROWS: IconRow[] = [
  { exts: ["pdf"], icon: "pdf", color: "#e34f4f" },
  { exts: ["doc", "docx"], icon: "doc", color: "#2b579a" },
  { exts: ["xls", "xlsx", "csv"], icon: FileSpreadsheet, color: "#217346" },
  { exts: ["ppt", "pptx"], icon: Presentation, color: "#b7472a" },
  { exts: ["txt"], icon: FileText, color: "#6e6e73" },
  { exts: ["md"], icon: "md", color: "#4b5563" },
  { exts: ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic"], icon: Image, color: "#34c759" },
  { exts: ["mp4", "mkv", "mov", "avi", "webm"], icon: Video, color: "#af52de" },
  { exts: ["mp3", "wav", "flac", "aac", "m4a"], icon: Music, color: "#ff9500" },
  { exts: ["zip", "rar", "7z", "tar", "gz", "iso"], icon: Archive, color: "#ff9500" },
  { exts: ["js"], icon: Code, color: "#f7df1e" },
  { exts: ["jsx", "tsx"], icon: Atom, color: "#61dafb" },
  { exts: ["ts"], icon: Code, color: "#3178c6" },
  { exts: ["html", "htm"], icon: Code, color: "#e34f26" },
  { exts: ["css"], icon: FileType, color: "#1572b6" },
  { exts: ["scss"], icon: FileType, color: "#cd6799" },
  { exts: ["json"], icon: Braces, color: "#6e6e73" },
  { exts: ["py"], icon: Code, color: "#3776ab" },
  { exts: ["rs"], icon: Cog, color: "#dea584" },
  { exts: ["go"], icon: Code, color: "#00add8" },
  { exts: ["java"], icon: Braces, color: "#e76f00" },
  { exts: ["kt"], icon: Code, color: "#a97bff" },
  { exts: ["swift"], icon: Bird, color: "#f05138" },
  { exts: ["php"], icon: Code, color: "#777bb4" },
  { exts: ["dart"], icon: Code, color: "#0175c2" },
  { exts: ["sh"], icon: SquareTerminal, color: "#4eaa25" },
  { exts: ["bat", "exe"], icon: SquareTerminal, color: "#6e6e73" },
];

const GENERIC: IconRow = { exts: [], icon: File, color: "#8e8e93" };

const BY_EXT = new Map<string, IconRow>();
for (const row of ROWS) for (const e of row.exts) BY_EXT.set(e, row);

function rowOf(name: string | null | undefined): IconRow {
  if (!name || name.lastIndexOf(".") < 0) return GENERIC;
  return BY_EXT.get(extensionOf(name)) ?? GENERIC;
}

export function fileIconColor(name: string | null | undefined): string {
  return rowOf(name).color;
}

// A document page with a short label on it (PDF, W, M↓).
function LabelledPage({ label, size, color }: { label: string; size: number; color: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <path
        d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"
        stroke={color}
        strokeWidth={1.8}
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <path d="M14 2v6h6" stroke={color} strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" />
      <text
        x="12"
        y="17.5"
        textAnchor="middle"
        fontSize={label.length > 2 ? 6 : 7.5}
        fontWeight={700}
        fill={color}
        fontFamily="system-ui, sans-serif"
      >
        {label}
      </text>
    </svg>
  );
}

export function FileIcon({ name, size = 24 }: { name: string | null | undefined; size?: number }) {
  const row = rowOf(name);
  const ext = name && name.lastIndexOf(".") >= 0 ? extensionOf(name) : "";
  const common = { "data-file-icon": ext || "file", className: "file-icon", style: { color: row.color, width: size, height: size } };
  if (row.icon === "pdf" || row.icon === "doc" || row.icon === "md") {
    const label = row.icon === "pdf" ? "PDF" : row.icon === "doc" ? "W" : "M↓";
    return (
      <span {...common}>
        <LabelledPage label={label} size={size} color={row.color} />
      </span>
    );
  }
  const Icon = row.icon;
  return (
    <span {...common}>
      <Icon size={size} strokeWidth={1.8} aria-hidden="true" />
    </span>
  );
}
