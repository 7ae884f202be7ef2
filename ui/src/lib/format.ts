// Shared formatters: sizes, speeds, durations, message times, device codes.
// The translated ones take the lookup so they stay pure.

import type { Translate } from "./i18n";

const UNITS = ["KB", "MB", "GB", "TB"];

const isNum = (v: unknown): v is number => typeof v === "number" && !Number.isNaN(v);

export function formatSize(bytes: number | null | undefined, t: Translate): string {
  if (!isNum(bytes)) return t("format.unknownSize");
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 100 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number | null | undefined, t: Translate): string {
  if (!isNum(bytesPerSecond) || !Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return "";
  return `${formatSize(bytesPerSecond, t)}/s`;
}

export function formatSpeedPrecise(bytesPerSecond: number | null | undefined): string {
  if (!isNum(bytesPerSecond) || !Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return "";
  if (bytesPerSecond < 1024) return `${bytesPerSecond.toFixed(2)} B/s`;
  let value = bytesPerSecond / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(2)} ${UNITS[unit]}/s`;
}

export function formatDuration(seconds: number | null | undefined, t: Translate): string {
  if (!isNum(seconds) || !Number.isFinite(seconds) || seconds <= 0) return t("format.zeroSeconds");
  const s = Math.ceil(seconds);
  if (s < 60) return t("format.seconds", { n: s });
  const m = Math.floor(s / 60);
  if (m < 60) {
    const r = s % 60;
    return r > 0 ? t("format.minutesSeconds", { m, s: r }) : t("format.minutes", { m });
  }
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r > 0 ? t("format.hoursMinutes", { h, m: r }) : t("format.hours", { h });
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatMessageTime(ms: number, now: Date = new Date()): string {
  const d = new Date(ms);
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? hm : `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${hm}`;
}

export function deviceCode(id: string): string {
  const plain = String(id ?? "").replaceAll("-", "").toUpperCase();
  const eight = plain.length >= 8 ? plain.slice(0, 8) : plain.padEnd(8, "0");
  return `${eight.slice(0, 4)}-${eight.slice(4, 8)}`;
}

// The data and backup screen's own forms.
export function formatArchiveSize(bytes: number | null | undefined): string {
  if (!isNum(bytes) || !Number.isFinite(bytes) || bytes <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = unit === 0 || value >= 100 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${units[unit]}`;
}

export function formatArchiveTime(ms: number | null | undefined): string {
  if (!isNum(ms) || ms === 0) return "—";
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// The text of a failed command for a toast: the core answers with a string.
export const errorText = (err: unknown): string =>
  typeof err === "string" ? err : err instanceof Error ? err.message : JSON.stringify(err);
