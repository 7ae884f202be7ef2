// How an avatar is drawn from a name and a platform text: the same name
// always gets the same tone, on every device and after every restart.

export const AVATAR_TONES = ["blue", "purple", "green", "orange", "pink"] as const;

export function avatarTone(name: string): (typeof AVATAR_TONES)[number] {
  const s = name || "?";
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (h * 31 + s.charCodeAt(i)) % 5;
  return AVATAR_TONES[h];
}

export type AvatarContent = { kind: "monitor" } | { kind: "phone" } | { kind: "letter"; letter: string };

export function avatarContent(name: string, platform: string | null | undefined): AvatarContent {
  const p = (platform ?? "").toLowerCase();
  if (p.includes("win") || p.includes("desktop") || p.includes("pc")) return { kind: "monitor" };
  if (p.includes("android")) return { kind: "phone" };
  const first = Array.from(name.trim())[0];
  return { kind: "letter", letter: first ? first.toUpperCase() : "?" };
}

export const avatarIconSize = (size: number) => Math.max(16, Math.round(size * 0.5));
export const avatarLetterSize = (size: number) => Math.max(12, Math.round(size * 0.4));
