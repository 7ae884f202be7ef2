import { Monitor, Smartphone } from "lucide-react";
import { platformMark } from "./groups";

const TONES = ["blue", "purple", "green", "orange", "pink"];

function tone(seed: string): string {
  let h = 0;
  for (const ch of seed) h = (h * 31 + ch.codePointAt(0)!) >>> 0;
  return TONES[h % TONES.length];
}

export interface AvatarProps {
  name: string;
  seed: string;
  size?: number;
  online: boolean;
  platform: string;
}

// The first character of the name on a tone of the device, with its
// platform mark and an online dot.
export function Avatar({ name, seed, size = 42, online, platform }: AvatarProps) {
  const initial = Array.from(name.trim())[0] ?? "?";
  const Mark = platformMark(platform) === "phone" ? Smartphone : Monitor;
  return (
    <span
      className={`avatar tone-${tone(seed)}${online ? "" : " offline"}`}
      style={{ width: size, height: size, fontSize: Math.round(size * 0.4) }}
      data-platform={platformMark(platform)}
    >
      <span className="avatar-initial">{initial.toUpperCase()}</span>
      <span className="avatar-platform">
        <Mark />
      </span>
      {online && <span className="avatar-dot" />}
    </span>
  );
}
