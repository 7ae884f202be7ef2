// The app centre: every action of the chat header as a tile, each with a
// badge that shows it in the header or hides it there.

import { LayoutGrid } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { useT } from "../../lib/i18nReact";
import type { ChatActionsVisible } from "../../lib/prefs";
import { Tooltip } from "../../theme/kit";
import { HeaderButton } from "./HeaderButton";
import type { ActionKey } from "./panelRules";

export interface CentreTile {
  key: ActionKey;
  label: string;
  icon: ReactNode;
  run: () => void;
  disabled?: boolean;
}

export function AppCentre(p: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tiles: CentreTile[];
  visible: ChatActionsVisible;
  onFlip: (key: ActionKey) => void;
}) {
  const t = useT();
  const box = useRef<HTMLDivElement | null>(null);
  const { open, onOpenChange } = p;
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) onOpenChange(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onOpenChange(false);
    };
    document.addEventListener("pointerdown", down, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", down, true);
      document.removeEventListener("keydown", key);
    };
  }, [open, onOpenChange]);
  return (
    <div className="app-centre" ref={box}>
      <HeaderButton tip={t("chat.appCenter")} label={t("chat.appCenter")} active={open} onClick={() => onOpenChange(!open)} testId="chat-action-centre">
        <LayoutGrid size={17} />
      </HeaderButton>
      {open && (
        <div className="app-centre-menu" role="dialog" aria-label={t("chat.appCenter")} data-testid="app-centre">
          <div className="app-centre-title">{t("chat.appCenter")}</div>
          <div className="app-centre-grid">
            {p.tiles.map((tile) => {
              const shown = p.visible[tile.key];
              return (
                <div key={tile.key} className="app-tile" data-testid={`app-tile-${tile.key}`}>
                  <button
                    type="button"
                    className="app-tile-main"
                    disabled={tile.disabled}
                    onClick={() => {
                      onOpenChange(false);
                      tile.run();
                    }}
                  >
                    <span className="app-tile-icon">{tile.icon}</span>
                    <span className="app-tile-label">{tile.label}</span>
                  </button>
                  <Tooltip content={shown ? t("chat.appCenter.hide") : t("chat.appCenter.show")}>
                    <button
                      type="button"
                      className={`app-tile-badge${shown ? " shown" : ""}`}
                      aria-label={shown ? t("chat.appCenter.hide") : t("chat.appCenter.show")}
                      aria-pressed={shown}
                      onClick={() => p.onFlip(tile.key)}
                      data-testid={`app-tile-pin-${tile.key}`}
                    >
                      {shown ? "−" : "＋"}
                    </button>
                  </Tooltip>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
