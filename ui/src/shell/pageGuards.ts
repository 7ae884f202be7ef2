// The page never navigates away: links open through the core, and files
// dropped on the page are not opened by the web view.

import { openableUrl } from "../chat/links";

export function installPageGuards(openUrl: (url: string) => void) {
  const onLink = (e: MouseEvent) => {
    if (e.defaultPrevented) return;
    const target = e.target as Element | null;
    const a = target?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!a) return;
    e.preventDefault();
    const url = openableUrl(a.getAttribute("href"), a.href);
    if (url) openUrl(url);
  };
  document.addEventListener("click", onLink);
  document.addEventListener("auxclick", onLink);
  // Dropping a file on a page that does not take it would load that file.
  for (const type of ["dragover", "drop"] as const) {
    window.addEventListener(type, (e) => {
      if (!e.defaultPrevented) e.preventDefault();
    });
  }
  document.addEventListener("submit", (e) => e.preventDefault(), true);
}
