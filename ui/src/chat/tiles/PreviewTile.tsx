// A file's preview inside a tile or card: the picture, a muted video frame, or
// the kind icon with a short label.

import { Play } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { extensionBadge, extensionOf, fileKind } from "../../lib/fileKinds";
import { useT } from "../../lib/i18nReact";
import { FileIcon } from "./fileIcons";
import { localFileUrl } from "./localFile";
import "./tiles.css";

export interface PreviewTileProps {
  path: string;
  name: string | null | undefined;
  variant?: "compact" | "full";
  onAction?: () => void;
  label?: string;
  className?: string;
}

// The nearest ancestor that scrolls, so "near" means near its visible part.
function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === "auto" || o === "scroll") return p;
  }
  return null;
}

// Whether the element has come within `margin` px of the visible area.
export function useNearViewport<T extends HTMLElement = HTMLDivElement>(margin: number, enabled = true) {
  const ref = useRef<T | null>(null);
  const [near, setNear] = useState(false);
  useEffect(() => {
    if (!enabled || near) return;
    const el = ref.current;
    if (!el) return;
    if (typeof IntersectionObserver === "undefined") {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- without an observer every mounted element counts as near
      setNear(true);
      return;
    }
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setNear(true);
      },
      { root: scrollParent(el), rootMargin: `${margin}px` },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [margin, enabled, near]);
  return { ref, near };
}

export const activateOnKey = (run?: () => void) => (e: KeyboardEvent) => {
  if (!run) return;
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    e.stopPropagation();
    run();
  }
};

export function PreviewTile({ path, name, variant = "compact", onAction, label, className }: PreviewTileProps) {
  const t = useT();
  const full = variant === "full";
  const kind = fileKind(name);
  const [failed, setFailed] = useState(false);
  // Another file gets its own chance to load.
  const fileKey = `${path}\n${name ?? ""}`;
  const [shownFile, setShownFile] = useState(fileKey);
  if (shownFile !== fileKey) {
    setShownFile(fileKey);
    setFailed(false);
  }
  const { ref, near } = useNearViewport(240, kind === "video" && !failed);
  const src = localFileUrl(path);

  let body;
  if (failed && (kind === "image" || kind === "video")) {
    body = (
      <span className="preview-fallback">
        <FileIcon name={name} size={full ? 30 : 20} />
        {full && <span className="preview-label">{t("file.previewUnavailable")}</span>}
      </span>
    );
  } else if (kind === "image") {
    body = (
      <img
        className="preview-img"
        src={src}
        alt={name || t("file.imagePreview")}
        loading="lazy"
        decoding="async"
        draggable={false}
        onError={() => setFailed(true)}
      />
    );
  } else if (kind === "video") {
    body = (
      <>
        {near && (
          <video className="preview-video" src={`${src}#t=0.1`} muted playsInline preload="metadata" onError={() => setFailed(true)} />
        )}
        <span className="preview-play" aria-hidden="true">
          <Play size={full ? 22 : 16} />
        </span>
      </>
    );
  } else {
    const ext = name ? extensionOf(name) : "";
    const isAudio = kind === "audio";
    const isPdf = ext === "pdf";
    const size = isAudio ? (full ? 26 : 18) : full ? 30 : 20;
    const text = isAudio
      ? t("file.audioClickToPlay")
      : isPdf
        ? t("file.pdfClickToView")
        : `${extensionBadge(name)} · ${t("file.clickToView")}`;
    body = (
      <span className="preview-fallback">
        <FileIcon name={name} size={size} />
        {full && <span className="preview-label">{text}</span>}
      </span>
    );
  }

  return (
    <div
      ref={ref}
      className={`preview-tile ${full ? "full" : "compact"} kind-${kind}${className ? ` ${className}` : ""}`}
      role={onAction ? "button" : undefined}
      tabIndex={onAction ? 0 : undefined}
      aria-label={label ?? name ?? undefined}
      data-testid="preview-tile"
      data-kind={kind}
      data-failed={failed || undefined}
      onClick={
        onAction
          ? (e) => {
              e.stopPropagation();
              onAction();
            }
          : undefined
      }
      onKeyDown={activateOnKey(onAction)}
    >
      {body}
    </div>
  );
}
