// The page's translation store and the hooks the views use.

import { useCallback, useSyncExternalStore } from "react";
import { commands } from "../bridge/api";
import { createI18n, type Lang, type Translate } from "./i18n";
import { pageStorage } from "./storage";

export const i18n = createI18n({
  storage: pageStorage(),
  load: () => commands.i18nLoad(),
  setCoreLang: (lang) => commands.i18nSetLang(lang),
  setDocumentLang: (lang) => document.documentElement.setAttribute("lang", lang),
});

export const t: Translate = (key, params) => i18n.t(key, params);

function useVersion() {
  return useSyncExternalStore(i18n.subscribe, i18n.version);
}

// The lookup; the view renders again whenever rows or language change.
export function useT(): Translate {
  const version = useVersion();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new function per version, so memoised children see the change
  return useCallback<Translate>((key, params) => i18n.t(key, params), [version]);
}

export function useLang(): [Lang, (lang: Lang) => void] {
  useVersion();
  return [i18n.lang(), i18n.setLang];
}
