import { useT } from "../lib/i18nReact";

export function LoadingScreen() {
  const t = useT();
  return (
    <div className="loading-screen" data-testid="loading-screen">
      <div className="loading-mark" />
      <p>{t("app.loading")}</p>
    </div>
  );
}
