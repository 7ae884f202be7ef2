// Small pieces the bubbles and the note preview share: sanitised markup
// whose links open outside the page, linked plain text, icon actions.

import type { MouseEvent, ReactNode } from "react";
import { Star } from "lucide-react";
import type { ChatMessage } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { Tooltip } from "../../theme/kit";
import { useChatActions } from "../chatContext";
import { openableUrl, type Segment } from "../links";

// Clicks on links inside sanitised markup open them outside the page; a
// link that is no absolute web address opens nothing.
export function linkClick(openUrl: (url: string) => void) {
  return (e: MouseEvent<HTMLElement>) => {
    const a = (e.target as Element).closest?.("a");
    if (!a) return false;
    e.preventDefault();
    const url = openableUrl(a.getAttribute("href"), a.href);
    if (url) openUrl(url);
    return true;
  };
}

export function Markup({ html, className, onLinkClick }: { html: string; className: string; onLinkClick?: (url: string) => void }) {
  const { openUrl } = useChatActions();
  const open = onLinkClick ?? openUrl;
  return <div className={className} onClick={linkClick(open)} dangerouslySetInnerHTML={{ __html: html }} />;
}

export function LinkedText({ segments, onLinkClick }: { segments: Segment[]; onLinkClick: (url: string) => void }) {
  const t = useT();
  return (
    <>
      {segments.map((s, i) =>
        s.url ? (
          <a
            key={i}
            href={s.url}
            title={t("chat.openInBrowser")}
            onClick={(e) => {
              e.preventDefault();
              const url = openableUrl(s.url);
              if (url) onLinkClick(url);
            }}
          >
            {s.text}
          </a>
        ) : (
          <span key={i}>{s.text}</span>
        ),
      )}
    </>
  );
}

export function IconAction({ label, onClick, children, testId, active }: { label: string; onClick: () => void; children: ReactNode; testId: string; active?: boolean }) {
  return (
    <Tooltip content={label}>
      <button
        type="button"
        className={`bubble-action${active ? " active" : ""}`}
        aria-label={label}
        data-testid={testId}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        {children}
      </button>
    </Tooltip>
  );
}

export function FavoriteAction({ m }: { m: ChatMessage }) {
  const t = useT();
  const { toggleFavorite } = useChatActions();
  return (
    <IconAction label={t(m.favorited ? "file.unfavorite" : "file.favorite")} onClick={() => toggleFavorite(m)} testId="bubble-favorite" active={m.favorited}>
      <Star size={14} fill={m.favorited ? "currentColor" : "none"} />
    </IconAction>
  );
}



// Holds a dialog that a card opens: its clicks, double-clicks and context
// menus reach React's tree through the portal and must not count as the
// card's or the row's own.
export function Detached({ children }: { children: ReactNode }) {
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
  return (
    <span className="detached" onClick={stop} onDoubleClick={stop} onContextMenu={stop}>
      {children}
    </span>
  );
}
