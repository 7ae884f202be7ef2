// The composer's toolbar: files, screenshot and the text mode on the left,
// the favourite files and notes on the right with their popover.

import { Camera, Paperclip, Star, StickyNote, Type } from "lucide-react";
import { useRef } from "react";
import type { ChatMessage, Note } from "../../bridge/types";
import { useT } from "../../lib/i18nReact";
import { Button, Tooltip } from "../../theme/kit";
import { FavoritesPopover, type FavoriteSection } from "./FavoritesPopover";

export interface ComposerToolbarProps {
  rich: boolean;
  section: FavoriteSection | null;
  favoriteFiles: readonly ChatMessage[];
  notes: readonly Note[];
  onPickFiles: () => void;
  onScreenshot: () => void;
  onToggleMode: () => void;
  onOpenSection: (section: FavoriteSection) => void;
  onCloseSection: () => void;
  onSendFiles: (paths: string[]) => void;
  onSendNotes: (notes: Note[]) => void;
}

export function ComposerToolbar(p: ComposerToolbarProps) {
  const t = useT();
  const rightGroup = useRef<HTMLDivElement | null>(null);
  const { rich, section } = p;
  return (
    <div className="composer-toolbar">
      <div className="composer-tools">
        <Tooltip content={t("chat.sendFiles")}>
          <Button variant="ghost" size="icon-sm" aria-label={t("chat.sendFiles")} onClick={p.onPickFiles} data-testid="composer-send-files">
            <Paperclip size={16} />
          </Button>
        </Tooltip>
        <Tooltip content={t("chat.screenshot")}>
          <Button variant="ghost" size="icon-sm" aria-label={t("chat.screenshot")} onClick={p.onScreenshot} data-testid="composer-screenshot">
            <Camera size={16} />
          </Button>
        </Tooltip>
        <Tooltip content={rich ? t("chat.switchToText") : t("chat.switchToRich")}>
          <Button
            variant="ghost"
            size="icon-sm"
            className={rich ? "pressed" : undefined}
            aria-label={rich ? t("chat.switchToText") : t("chat.switchToRich")}
            aria-pressed={rich}
            onClick={p.onToggleMode}
            data-testid="composer-mode"
          >
            <Type size={16} />
          </Button>
        </Tooltip>
      </div>
      <div className="composer-tools" ref={rightGroup}>
        <Tooltip content={t("sidebar.favoriteFiles")}>
          <Button
            variant="ghost"
            size="icon-sm"
            className={section === "files" ? "pressed" : undefined}
            aria-label={t("sidebar.favoriteFiles")}
            onClick={() => p.onOpenSection("files")}
            data-testid="composer-favorite-files"
          >
            <Star size={16} />
          </Button>
        </Tooltip>
        <Tooltip content={t("sidebar.favoriteMessages")}>
          <Button
            variant="ghost"
            size="icon-sm"
            className={section === "messages" ? "pressed" : undefined}
            aria-label={t("sidebar.favoriteMessages")}
            onClick={() => p.onOpenSection("messages")}
            data-testid="composer-favorite-notes"
          >
            <StickyNote size={16} />
          </Button>
        </Tooltip>
      </div>
      {section && (
        <FavoritesPopover
          section={section}
          files={p.favoriteFiles}
          notes={p.notes}
          keepOpenOn={rightGroup}
          onClose={p.onCloseSection}
          onSendFiles={p.onSendFiles}
          onSendNotes={p.onSendNotes}
        />
      )}
    </div>
  );
}
