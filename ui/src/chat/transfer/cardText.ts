// The numbers and texts of a transfer card, apart from the component.

import type { Translate } from "../../lib/i18n";
import { formatDuration, formatSize, formatSpeedPrecise } from "../../lib/format";

const MIB = 1_048_576;

const finite = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// Whole percent moved, at most 100, 0 for a file without size.
export function cardPercent(size: number | null | undefined, transferred: number | null | undefined): number {
  const s = finite(size);
  if (s <= 0) return 0;
  return Math.min(100, Math.round((finite(transferred) / s) * 100));
}

// The time a card shows: the core's duration of a finished file, else the
// time counted while the card was active plus what the core reported.
export function elapsedValue(done: boolean, durationMs: number | null | undefined, counted: number): number {
  const d = finite(durationMs);
  if (done && d > 0) return d;
  return counted + d;
}

export function elapsedText(ms: number, t: Translate): string {
  if (!(ms > 0)) return "";
  const d = ms < 1000 ? t("format.seconds", { n: (ms / 1000).toFixed(2) }) : formatDuration(Math.ceil(ms / 1000), t);
  return t("chat.elapsed", { d });
}

export function remainingText(size: number | null | undefined, transferred: number, speed: number, t: Translate): string {
  const remaining = Math.max(0, finite(size) - finite(transferred));
  if (!(speed > 0) || remaining <= 0) return "";
  const s = remaining / speed;
  if (s < 60) return t("chat.etaSeconds", { n: Math.max(1, Math.ceil(s)) });
  if (s < 3600) return t("chat.etaMinutes", { n: Math.max(1, Math.ceil(s / 60)) });
  if (s < 86_400) return t("chat.etaHours", { n: Math.ceil(s / 3600) });
  return t("chat.etaDays", { n: Math.ceil(s / 86_400) });
}

export type AnimationLevel = "slow" | "fast" | "turbo";

export function animationLevel(speed: number): AnimationLevel {
  const mib = finite(speed) / MIB;
  if (mib >= 10) return "turbo";
  if (mib >= 3) return "fast";
  return "slow";
}

export const joinParts = (parts: (string | null | undefined | false)[]) => parts.filter(Boolean).join(" · ");

// The start of a large card's bottom row.
export function largeInfoText(
  o: { done: boolean; paused: boolean; active: boolean; percent: number; size: number | null; transferred: number; speed: number; eta: string; elapsed: string },
  t: Translate,
): string {
  if (o.done) return o.elapsed;
  let first = "";
  if (o.paused) first = `${t("chat.paused")} · ${formatSize(o.transferred, t)} / ${formatSize(o.size ?? 0, t)}`;
  else if (o.active && o.percent < 100) first = formatSpeedPrecise(o.speed);
  return joinParts([first, o.eta, o.elapsed]);
}
