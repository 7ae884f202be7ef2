// The interface kit: button, input, dialogs, tooltip and menu items, on Radix
// primitives.

import { ContextMenu, Dialog as RDialog, DropdownMenu, Tooltip as RTooltip } from "radix-ui";
import { X } from "lucide-react";
import type { ButtonHTMLAttributes, InputHTMLAttributes, ReactNode, Ref } from "react";
import { useT } from "../lib/i18nReact";

type Variant = "default" | "destructive" | "warning" | "error" | "outline" | "secondary" | "ghost" | "link";
type Size = "default" | "sm" | "lg" | "icon" | "icon-sm";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: Size;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ variant = "default", size = "default", className, type = "button", ...rest }: ButtonProps) {
  const sizeClass = size === "default" ? "" : ` btn-${size}`;
  return <button type={type} className={`btn btn-${variant}${sizeClass}${className ? ` ${className}` : ""}`} {...rest} />;
}

export function Input({ className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { ref?: Ref<HTMLInputElement> }) {
  return <input className={`input${className ? ` ${className}` : ""}`} {...rest} />;
}

export function Tooltip({ content, children, side }: { content: ReactNode; children: ReactNode; side?: "top" | "bottom" | "left" | "right" }) {
  if (content === null || content === undefined || content === "") return <>{children}</>;
  return (
    <RTooltip.Root>
      <RTooltip.Trigger asChild>{children}</RTooltip.Trigger>
      <RTooltip.Portal>
        <RTooltip.Content className="tooltip" side={side} sideOffset={6}>
          {content}
        </RTooltip.Content>
      </RTooltip.Portal>
    </RTooltip.Root>
  );
}

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  className?: string;
  closeButton?: boolean;
  onOpenAutoFocus?: (e: Event) => void;
  testId?: string;
}

export function Dialog({ open, onOpenChange, title, description, children, className, closeButton = true, onOpenAutoFocus, testId }: DialogProps) {
  const t = useT();
  return (
    <RDialog.Root open={open} onOpenChange={onOpenChange}>
      <RDialog.Portal>
        <RDialog.Overlay className="dialog-overlay" />
        <RDialog.Content
          className={`dialog-content${className ? ` ${className}` : ""}`}
          onOpenAutoFocus={onOpenAutoFocus}
          aria-describedby={description ? undefined : undefined}
          data-testid={testId}
        >
          <RDialog.Title className="dialog-title">{title}</RDialog.Title>
          {description ? (
            <RDialog.Description className="dialog-description">{description}</RDialog.Description>
          ) : (
            <RDialog.Description className="sr-only" />
          )}
          {children}
          {closeButton && (
            <RDialog.Close className="dialog-close" aria-label={t("common.close")}>
              <X />
            </RDialog.Close>
          )}
        </RDialog.Content>
      </RDialog.Portal>
    </RDialog.Root>
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  destructive?: boolean;
  confirmDisabled?: boolean;
  onConfirm: () => void;
  testId?: string;
}

export function ConfirmDialog(p: ConfirmDialogProps) {
  return (
    <RDialog.Root open={p.open} onOpenChange={p.onOpenChange}>
      <RDialog.Portal>
        <RDialog.Overlay className="dialog-overlay" />
        <RDialog.Content className="dialog-content confirm-content" data-testid={p.testId}>
          <RDialog.Title className="dialog-title">{p.title}</RDialog.Title>
          {p.description ? (
            <RDialog.Description className="dialog-description">{p.description}</RDialog.Description>
          ) : (
            <RDialog.Description className="sr-only" />
          )}
          {p.children}
          <div className="confirm-footer">
            <Button variant="outline" onClick={() => p.onOpenChange(false)}>
              {p.cancelLabel}
            </Button>
            <Button variant={p.destructive ? "destructive" : "default"} disabled={p.confirmDisabled} onClick={p.onConfirm}>
              {p.confirmLabel}
            </Button>
          </div>
        </RDialog.Content>
      </RDialog.Portal>
    </RDialog.Root>
  );
}

// One menu description serves the context menu and the drop-down.
export type MenuEntry =
  | { kind: "item"; label: ReactNode; icon?: ReactNode; disabled?: boolean; destructive?: boolean; onSelect: () => void; testId?: string }
  | { kind: "separator" };

// The same entries as context-menu or drop-down items; the two menus' parts
// take the same props.
function menuItems(entries: MenuEntry[], Item: typeof ContextMenu.Item, Separator: typeof ContextMenu.Separator) {
  return (
    <>
      {entries.map((e, i) =>
        e.kind === "separator" ? (
          <Separator key={i} className="menu-separator" />
        ) : (
          <Item
            key={i}
            className={`menu-item${e.destructive ? " destructive" : ""}`}
            disabled={e.disabled}
            onSelect={e.onSelect}
            data-testid={e.testId}
          >
            {e.icon}
            {e.label}
          </Item>
        ),
      )}
    </>
  );
}

export function ContextMenuItems({ entries }: { entries: MenuEntry[] }) {
  return menuItems(entries, ContextMenu.Item, ContextMenu.Separator);
}

export function DropdownItems({ entries }: { entries: MenuEntry[] }) {
  return menuItems(
    entries,
    DropdownMenu.Item as unknown as typeof ContextMenu.Item,
    DropdownMenu.Separator as unknown as typeof ContextMenu.Separator,
  );
}

// The application mark: a rounded gradient square with a lightning bolt.
export function AppMark({ size = 40 }: { size?: number }) {
  const id = `mark-gradient-${size}`;
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" aria-hidden="true" className="app-mark">
      <defs>
        <linearGradient id={id} x1="4" y1="4" x2="44" y2="44" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#2f7bff" />
          <stop offset="1" stopColor="#06b6d4" />
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="48" height="48" rx="14" fill={`url(#${id})`} />
      <path d="M25.8 11.5 15 22.6h6.2l-1.6 8.1L31 19.4h-6.3l1.1-7.9Z" fill="#fff" fillOpacity="0.96" />
    </svg>
  );
}
