import { Monitor, Smartphone } from "lucide-react";
import { useT } from "../lib/i18nReact";
import { avatarContent, avatarIconSize, avatarLetterSize, avatarTone } from "./avatarRules";

export interface AvatarProps {
  name: string;
  size?: number;
  // Without it no status dot is drawn.
  online?: boolean;
  platform: string;
}

// A device drawn from its name: a tone of the name, the platform's icon or
// the name's first letter, and the online or offline dot.
export function Avatar({ name, size = 40, online, platform }: AvatarProps) {
  const t = useT();
  const content = avatarContent(name, platform);
  const icon = avatarIconSize(size);
  const status = online === undefined ? null : online ? "online" : "offline";
  return (
    <span
      className={`avatar tone-${avatarTone(name)}${status === "offline" ? " offline" : ""}`}
      style={{ width: size, height: size, fontSize: avatarLetterSize(size) }}
      data-platform={content.kind}
    >
      {content.kind === "monitor" ? (
        <Monitor size={icon} aria-label={t("file.windowsDevice")} />
      ) : content.kind === "phone" ? (
        <Smartphone size={icon} aria-label={t("file.androidDevice")} />
      ) : (
        <span className="avatar-initial">{content.letter}</span>
      )}
      {status && <span className={`avatar-dot ${status}`} />}
    </span>
  );
}
