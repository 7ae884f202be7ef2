// The card of a video link whose preview the core found: cover, site, title,
// author and duration; pressing it opens the preview's address.

import { Play } from "lucide-react";
import { useChatActions } from "../chatContext";
import type { LinkPreview } from "./caches";
import { durationText } from "./rules";

export const siteLabel = (site: string) => (site === "bilibili" ? "Bilibili" : "抖音");

export function LinkCard({ preview }: { preview: LinkPreview }) {
  const { openUrl } = useChatActions();
  const description = [preview.author ?? "", durationText(preview.duration)].filter(Boolean).join(" · ");
  return (
    <button type="button" className="link-card" data-testid="link-card" onClick={() => openUrl(preview.url)} title={preview.title}>
      <span className="link-card-thumb">
        {preview.cover ? <img src={preview.cover} alt="" /> : <Play size={22} />}
      </span>
      <span className="link-card-text">
        <span className="link-card-site">{siteLabel(preview.site)}</span>
        <span className="link-card-title">{preview.title}</span>
        {description && <span className="link-card-desc">{description}</span>}
      </span>
    </button>
  );
}
