// One icon button of the chat header, with its tooltip.

import type { ReactNode } from "react";
import { Button, Tooltip } from "../../theme/kit";

export function HeaderButton(p: {
  tip: string;
  label: string;
  onClick?: () => void;
  disabled?: boolean;
  active?: boolean;
  testId: string;
  children: ReactNode;
}) {
  return (
    <Tooltip content={p.tip}>
      <span className="chat-action-wrap">
        <Button
          variant="ghost"
          size="icon"
          className={`chat-action${p.active ? " active" : ""}`}
          aria-label={p.label}
          aria-pressed={p.active === undefined ? undefined : p.active}
          disabled={p.disabled}
          onClick={p.onClick}
          data-testid={p.testId}
        >
          {p.children}
        </Button>
      </span>
    </Tooltip>
  );
}
