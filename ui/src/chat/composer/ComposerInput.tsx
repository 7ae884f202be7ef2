// The composer's input line: the rich input or the plain one, and the send
// button that tells what a press sends.

import { Send } from "lucide-react";
import type { ClipboardEvent, DragEvent, KeyboardEvent, MouseEvent, Ref } from "react";
import { Button } from "../../theme/kit";

export interface ComposerInputProps {
  rich: boolean;
  richRef: Ref<HTMLDivElement>;
  plain: string;
  label: string;
  placeholder: string;
  sendLabel: string;
  canSend: boolean;
  onPlain: (text: string) => void;
  onRichInput: () => void;
  onRichPaste: (e: ClipboardEvent<HTMLDivElement>) => void;
  onRichClick: (e: MouseEvent<HTMLDivElement>) => void;
  onPlainPaste: (e: ClipboardEvent<HTMLTextAreaElement>) => void;
  onPlainDragOver: (e: DragEvent<HTMLTextAreaElement>) => void;
  onPlainDrop: (e: DragEvent<HTMLTextAreaElement>) => void;
  onKey: (e: KeyboardEvent<HTMLElement>) => void;
  onSend: () => void;
}

export function ComposerInput({ richRef, ...p }: ComposerInputProps) {
  return (
    <div className="composer-input">
      {p.rich ? (
        <div
          ref={richRef}
          className="composer-rich"
          contentEditable
          suppressContentEditableWarning
          role="textbox"
          aria-multiline="true"
          aria-label={p.label}
          data-placeholder={p.placeholder}
          onInput={p.onRichInput}
          onPaste={p.onRichPaste}
          onClick={p.onRichClick}
          onKeyDown={p.onKey}
          data-testid="composer-rich"
        />
      ) : (
        <textarea
          value={p.plain}
          onChange={(e) => p.onPlain(e.target.value)}
          onKeyDown={p.onKey}
          onPaste={p.onPlainPaste}
          onDragOver={p.onPlainDragOver}
          onDrop={p.onPlainDrop}
          placeholder={p.placeholder}
          aria-label={p.label}
          data-testid="composer-input"
        />
      )}
      <Button
        className="composer-send"
        size="icon"
        disabled={!p.canSend}
        aria-label={p.sendLabel}
        title={p.sendLabel}
        onClick={p.onSend}
        data-testid="composer-send"
      >
        <Send size={16} />
      </Button>
    </div>
  );
}
