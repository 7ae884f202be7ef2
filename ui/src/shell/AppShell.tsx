// The main shell: the sidebar and the main area, and what lies above them.
// Views that are not built yet hold their place as empty panels.

import { Dialog as RDialog } from "radix-ui";
import { X } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { commands } from "../bridge/api";
import type { SelfInfo } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { favoriteFileCount } from "../sidebar/groups";
import { Sidebar } from "../sidebar/Sidebar";
import { PairingDialog, RequestDialog } from "../sidebar/TrustDialogs";
import { useShadowStore } from "../sidebar/useShadowStore";
import type { RootState } from "./useRootState";

type FavoriteMode = "files" | "messages" | null;

interface ViewState {
  conversation: string | null;
  favorites: FavoriteMode;
  explorer: string | null;
  sharedPanel: string | null;
  translationEditor: boolean;
}

const CLOSED: ViewState = { conversation: null, favorites: null, explorer: null, sharedPanel: null, translationEditor: false };

// An empty panel that names the view it stands for.
function ViewPlace({ view, peerId }: { view: string; peerId?: string }) {
  return <section className="view-place" data-view={view} data-peer-id={peerId} data-testid={`view-${view}`} />;
}

export function AppShell({ root, self }: { root: RootState; self: SelfInfo }) {
  const t = useT();
  const [view, setView] = useState<ViewState>(CLOSED);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const shadow = useShadowStore({
    onDeleted: (id) => setView((v) => (v.conversation === id ? { ...v, conversation: null } : v)),
  });

  const openDevice = useCallback((id: string) => setView({ ...CLOSED, conversation: id }), []);
  const openFavorites = useCallback(
    (mode: "files" | "messages") => {
      void root.reloadFavorites();
      setView({ ...CLOSED, favorites: mode });
    },
    [root],
  );
  const openSharedFiles = useCallback((id: string) => setView({ ...CLOSED, explorer: id }), []);

  const activeId = view.conversation ?? view.explorer ?? view.sharedPanel;
  const chatOpen = !!(view.conversation || view.favorites || view.explorer || view.sharedPanel || view.translationEditor);

  let main;
  if (view.conversation) main = <ViewPlace view="conversation" peerId={view.conversation} />;
  else if (view.favorites) main = <ViewPlace view={`favorites-${view.favorites}`} />;
  else if (view.explorer) main = <ViewPlace view="explorer" peerId={view.explorer} />;
  else if (view.sharedPanel) main = <ViewPlace view="shared-access" peerId={view.sharedPanel} />;
  else if (view.translationEditor) main = <ViewPlace view="translation-editor" />;
  else main = <ViewPlace view="welcome" />;

  const noTransfers = useMemo(() => new Set<string>(), []);
  const noUnread = useMemo(() => ({}), []);

  return (
    <>
      <div className={`app-shell${chatOpen ? " chat-open" : ""}`}>
        <Sidebar
          self={self}
          online={root.peers}
          trusted={root.trustedPeers}
          offline={root.offline}
          shadows={shadow.shadowPeers}
          aliases={root.aliases}
          unread={noUnread}
          transferringIds={noTransfers}
          activeId={activeId}
          favoriteMode={view.favorites}
          favoriteFileCount={favoriteFileCount(root.favorites)}
          favoriteNoteCount={root.notes.length}
          onOpenDevice={openDevice}
          onOpenFavoriteFiles={() => openFavorites("files")}
          onOpenFavoriteNotes={() => openFavorites("messages")}
          onSetTrust={(id, name, level) => void root.trust.setTrustLevel(id, name, level)}
          onStartAbsoluteTrust={(id, name) => void root.trust.startAbsoluteTrust(id, name)}
          onOpenSharedFiles={openSharedFiles}
          onSetAlias={root.setDeviceAlias}
          onCreateShadow={shadow.createShadowDevice}
          onDeleteShadow={shadow.deleteShadowDevice}
          onReorderShadow={shadow.reorderShadowDevice}
          onToggleShadowPin={shadow.toggleShadowPin}
          onDeleteOffline={(id, folder) => {
            setView((v) => (v.conversation === id ? { ...v, conversation: null } : v));
            void root.deleteOfflineConversation(id, folder);
          }}
          onRescan={() => void root.refreshPeers()}
          onOpenSettings={() => setSettingsOpen(true)}
          peerFolderInfo={commands.peerFolderInfo}
        />
        <main className="chat-area">{main}</main>
      </div>

      <PairingDialog
        pairing={root.trustPairing}
        onCancel={root.trust.cancelAbsoluteTrust}
        onClose={root.trust.closeAbsoluteTrust}
      />
      <RequestDialog request={root.trustIncoming} onRespond={root.trust.respondTrustRequest} />

      <RDialog.Root open={settingsOpen} onOpenChange={setSettingsOpen}>
        <RDialog.Portal>
          <RDialog.Overlay className="dialog-overlay" />
          <RDialog.Content className="settings-place" aria-describedby={undefined} data-testid="settings-place">
            <RDialog.Title className="sr-only">{t("sidebar.settings")}</RDialog.Title>
            <RDialog.Close className="dialog-close" aria-label={t("settings.close")}>
              <X />
            </RDialog.Close>
          </RDialog.Content>
        </RDialog.Portal>
      </RDialog.Root>
    </>
  );
}
