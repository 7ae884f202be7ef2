// The settings page's building blocks: a group (heading and card), a row
// (title, hint, control) and a switch.

import { Switch as RSwitch } from "radix-ui";
import type { ReactNode } from "react";

export function Group({ title, children, testId }: { title: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <section className="settings-group" data-testid={testId}>
      <h3 className="settings-group-title">{title}</h3>
      <div className="settings-card">{children}</div>
    </section>
  );
}

export function Row({ title, hint, children, testId }: { title: ReactNode; hint?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <div className="settings-row" data-testid={testId}>
      <div className="settings-row-text">
        <div className="settings-row-title">{title}</div>
        {hint ? <div className="settings-row-hint">{hint}</div> : null}
      </div>
      {children !== undefined && <div className="settings-row-control">{children}</div>}
    </div>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  disabled,
  testId,
}: {
  checked: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
  testId: string;
}) {
  return (
    <RSwitch.Root className="settings-switch" checked={checked} onCheckedChange={onChange} aria-label={label} disabled={disabled} data-testid={testId}>
      <RSwitch.Thumb className="settings-switch-thumb" />
    </RSwitch.Root>
  );
}
