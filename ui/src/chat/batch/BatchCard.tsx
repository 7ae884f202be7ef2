// A file batch in the stream: one card with a grid of its files.

import type { BatchEntry } from "./grouping";

export function BatchCard({ entry }: { entry: BatchEntry }) {
  return <div className="batch-card" data-message-ids={entry.previewFiles.map((f) => f.id).join(" ")} data-testid="batch-card" />;
}
