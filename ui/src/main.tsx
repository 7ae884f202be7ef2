// Script start, in every window: the label decides what renders; the theme
// follows the system; the main window waits for its translations (never for
// long) before its first render.

import "./theme/fonts";
import "./theme/tokens.css";
import "./theme/base.css";
import "./theme/kit.css";
import "./shell/app.css";
import "./sidebar/sidebar.css";
import { createRoot } from "react-dom/client";
import { commands, connection, currentWindowLabel, shell, startBridge, subscriptions } from "./bridge/api";
import { BridgeContext } from "./bridge/context";
import { waitAtMost } from "./lib/i18n";
import { i18n } from "./lib/i18nReact";
import { installPageGuards } from "./shell/pageGuards";
import { MainWindow } from "./shell/MainWindow";
import { ScreenshotOverlay } from "./screenshot/ScreenshotOverlay";

// Past this the window is shown with whatever texts have arrived: a core
// that never answers must not leave the window hidden.
const TRANSLATION_WAIT_MS = 3_000;

function followColourScheme() {
  const query = window.matchMedia("(prefers-color-scheme: dark)");
  const apply = () => document.documentElement.classList.toggle("dark", query.matches);
  apply();
  query.addEventListener("change", apply);
}

async function boot() {
  const label = currentWindowLabel();
  startBridge();
  followColourScheme();
  installPageGuards((url) => commands.openUrl(url).catch(() => {}));
  const el = document.getElementById("root");
  if (!el) return;
  const root = createRoot(el);
  if (label === "screenshot") {
    root.render(<ScreenshotOverlay />);
    void i18n.loadAtStart();
    return;
  }
  await waitAtMost(i18n.loadAtStart(), TRANSLATION_WAIT_MS);
  root.render(
    <BridgeContext.Provider value={{ commands, shell, subscriptions, connection }}>
      <MainWindow />
    </BridgeContext.Provider>,
  );
}

void boot();
