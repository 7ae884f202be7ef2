// This device: nickname, address and device code, each copied on a click.

import { Check } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { SelfInfo } from "../bridge/types";
import { deviceCode } from "../lib/format";
import { useT } from "../lib/i18nReact";
import { Tooltip } from "../theme/kit";
import { Avatar } from "./Avatar";

const COPIED_MS = 1_500;

type Field = "name" | "address" | "code";

export function OwnCard({ self }: { self: SelfInfo }) {
  const t = useT();
  const [copied, setCopied] = useState<Field | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const address = `${self.ip}:${self.httpPort}`;
  const code = deviceCode(self.id);

  const copy = async (field: Field, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    if (timer.current) clearTimeout(timer.current);
    setCopied(field);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };

  const row = (field: Field, text: string, label: ReactNode, className: string, testId: string) => (
    <Tooltip content={copied === field ? t("common.copied") : null}>
      <button className={`own-copy ${className}`} onClick={() => copy(field, text)} data-testid={testId}>
        {label}
        {copied === field && <Check className="own-check" />}
      </button>
    </Tooltip>
  );

  return (
    <div className="own-card" data-testid="own-card">
      <Avatar name={self.nickname} size={48} online platform="windows" />
      <div className="own-lines">
        {row("name", self.nickname, <span className="own-name">{self.nickname}</span>, "own-name-btn", "own-name")}
        {row("address", address, <span>{t("sidebar.onlineStatus", { address })}</span>, "own-address", "own-address")}
        {row(
          "code",
          code,
          <span>
            {t("sidebar.deviceCode")} <span className="mono">{code}</span>
          </span>,
          "own-code",
          "own-code",
        )}
      </div>
    </div>
  );
}
