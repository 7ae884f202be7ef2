// The search line over the stream, with its count of results.

import { Search, X } from "lucide-react";
import { useT } from "../../lib/i18nReact";
import { Button, Input, Tooltip } from "../../theme/kit";

export function SearchBar(p: { query: string; onQuery: (q: string) => void; onClose: () => void; count: number | null }) {
  const t = useT();
  return (
    <div className="chat-search" data-testid="chat-search">
      <Search size={15} className="chat-search-icon" />
      <Input
        autoFocus
        value={p.query}
        placeholder={t("chat.searchHistory")}
        aria-label={t("chat.searchHistory")}
        onChange={(e) => p.onQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            p.onClose();
          }
        }}
        data-testid="chat-search-input"
      />
      {p.count !== null && (
        <span className="chat-search-count" data-testid="chat-search-count">
          {t("chat.searchResultCount", { count: p.count })}
        </span>
      )}
      <Tooltip content={t("chat.closeSearch")}>
        <Button variant="ghost" size="icon-sm" aria-label={t("chat.closeSearch")} onClick={p.onClose} data-testid="chat-search-close">
          <X size={15} />
        </Button>
      </Tooltip>
    </div>
  );
}
