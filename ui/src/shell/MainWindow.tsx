// What the main window shows: the loading screen, the setup screen or the
// main shell, under the window's own title bar.

import { Tooltip as RTooltip } from "radix-ui";
import { useEffect, useSyncExternalStore } from "react";
import type { ConnectionWatch, LinkState } from "../bridge/connection";
import { useBridge } from "../bridge/context";
import { onWriteFailure } from "../lib/prefs";
import { t } from "../lib/i18nReact";
import { LoadingScreen } from "../screens/LoadingScreen";
import { SetupScreen } from "../screens/SetupScreen";
import { AppShell } from "./AppShell";
import { mainView } from "./mainView";
import { TitleBar } from "./TitleBar";
import { Toast } from "./Toast";
import { useMainWindow } from "./useMainWindow";
import { useRootState } from "./useRootState";

const ALWAYS_ONLINE = { get: (): LinkState => "online", subscribe: () => () => {} };

// Over everything else: what the page shows no longer comes from a core.
function ConnectionLost({ state }: { state: LinkState }) {
  if (state === "online") return null;
  return (
    <div className="connection-lost" role="alert" data-testid="connection-lost" data-state={state}>
      <div className="connection-lost-box">{t(state === "lost" ? "status.connectionLost" : "status.connectionReopen")}</div>
    </div>
  );
}

function useLinkState(connection: ConnectionWatch | undefined): LinkState {
  const watch = connection ?? ALWAYS_ONLINE;
  return useSyncExternalStore(watch.subscribe, watch.get);
}

export function MainWindow() {
  const { shell, connection } = useBridge();
  const link = useLinkState(connection);
  useMainWindow(shell.window);
  const root = useRootState();
  const { showToast } = root;

  // A preference the storage could not hold is said, not lost silently.
  useEffect(() => {
    onWriteFailure(() => showToast(t("status.storageFull")));
    return () => onWriteFailure(null);
  }, [showToast]);

  const view = mainView({ started: !!root.self, configReady: root.configReady, prefill: root.prefill, starting: root.starting });
  let content;
  if (view === "shell" && root.self) {
    content = <AppShell root={root} self={root.self} />;
  } else if (view === "loading") {
    content = <LoadingScreen />;
  } else {
    content = (
      <SetupScreen
        prefillNickname={root.prefill}
        prefillDownloadDir={root.prefillDownloadDir}
        busy={root.starting}
        configReady={root.configReady}
        onStart={(nickname, dir) => void root.start(nickname, dir)}
        pickFolder={(title) => shell.openDialog({ directory: true, multiple: false, title })}
        dialogsAvailable={shell.dialogsAvailable}
      />
    );
  }

  return (
    <RTooltip.Provider delayDuration={180}>
      <div className="app-frame">
        <TitleBar win={shell.window} pin={root.pin} />
        <div className="app-body">{content}</div>
      </div>
      <Toast toast={root.toast} />
      <ConnectionLost state={link} />
    </RTooltip.Provider>
  );
}
