// The main shell: the sidebar and the main area, and what lies above them.
// Views that are not built yet hold their place as empty panels.

import { Dialog as RDialog } from "radix-ui";
import { X } from "lucide-react";
import { useCallback, useMemo, useState, useSyncExternalStore } from "react";
import { commands, subscriptions } from "../bridge/api";
import { ChatActionsContext } from "../chat/chatContext";
import { ChatPanel } from "../chat/ChatPanel";
import { FileActionDialogs, useFileActions } from "../chat/transfer/FileDialogs";
import { createPickerController, DevicePickerProvider } from "../chat/picker/DevicePicker";
import { activePeer } from "../chat/conversation";
import { localTextMessage } from "../chat/localMessage";
import { cryptoIndex } from "../lib/randomName";
import { isShadowId } from "../sidebar/shadow";
import type { ChatMessage, SelfInfo } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { favoriteFileCount } from "../sidebar/groups";
import { Sidebar } from "../sidebar/Sidebar";
import { PairingDialog, RequestDialog } from "../sidebar/TrustDialogs";
import { useShadowStore } from "../sidebar/useShadowStore";
import { useChatActionValues } from "./chatActions";
import { useDropRouting } from "./dropRouting";
import { errorText, type RootState } from "./useRootState";

const pick = cryptoIndex(globalThis.crypto);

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
    onDeleted: (id) => {
      setView((v) => (v.conversation === id ? { ...v, conversation: null } : v));
      if (root.conversation.get().activePeerId === id) root.conversation.closeChat();
    },
  });

  const conversation = root.conversation;
  const chat = useSyncExternalStore(conversation.subscribe, conversation.get);
  const openDevice = useCallback(
    (id: string) => {
      setView({ ...CLOSED, conversation: id });
      void conversation.openChat(id);
    },
    [conversation],
  );
  const closeConversation = useCallback(() => {
    setView(CLOSED);
    conversation.closeChat();
  }, [conversation]);
  const sendText = useCallback(
    async (peerId: string, text: string, rich: boolean) => {
      // Local-only devices never reach the core: the message is kept here.
      if (isShadowId(peerId)) {
        const msg = localTextMessage(peerId, shadow.shadowName(peerId, root.aliases), text, rich, Date.now(), pick);
        shadow.appendShadowMessage(msg);
        conversation.upsertMessage(msg);
        return;
      }
      try {
        const sent = await commands.sendText(peerId, text, rich);
        if (sent && typeof sent.id === "string") conversation.upsertSnapshots([sent]);
      } catch (err) {
        root.showToast(errorText(err));
      }
    },
    [conversation, root, shadow],
  );
  const sendFilesTo = useCallback(
    (peerId: string, paths: string[]) =>
      void commands.sendFiles(peerId, paths).then(conversation.upsertSnapshots, (err: unknown) => root.showToast(errorText(err))),
    [conversation, root],
  );
  const drop = useDropRouting({
    subscriptions,
    openPeerId: view.conversation,
    sendFilesTo,
    openChatFirst: () => root.showToast(t("status.openChatFirst")),
  });
  const openFavorites = useCallback(
    (mode: "files" | "messages") => {
      void root.reloadFavorites();
      setView({ ...CLOSED, favorites: mode });
      root.conversation.closeChat();
    },
    [root],
  );
  const openSharedFiles = useCallback(
    (id: string) => {
      setView({ ...CLOSED, explorer: id });
      root.conversation.closeChat();
    },
    [root],
  );

  const activeId = view.conversation ?? view.explorer ?? view.sharedPanel;
  const chatOpen = !!(view.conversation || view.favorites || view.explorer || view.sharedPanel || view.translationEditor);

  const shadowPeer = view.conversation ? shadow.shadowPeers.find((s) => s.id === view.conversation) : undefined;
  const peer = shadowPeer
    ? { id: shadowPeer.id, name: shadow.shadowName(shadowPeer.id, root.aliases), ip: "", port: 0, online: true, shadow: true }
    : activePeer(view.conversation, root.peers, chat.byPeer, root.trustedPeers, t("status.unknownDeviceName"));
  if (peer && !peer.online && root.aliases[peer.id]) peer.name = root.aliases[peer.id];

  const [picker] = useState(createPickerController);
  const pickerShadows = useMemo(
    () => shadow.shadowPeers.map((s) => ({ id: s.id, name: shadow.shadowName(s.id, root.aliases) })),
    [shadow, root.aliases],
  );
  // The one place that decides how a picked device is sent to: texts one by
  // one, the files in one send.
  const forward = useMemo(
    () => ({
      pickDevice: picker.pickDevice,
      sendMessagesTo: async (peerId: string, messages: ChatMessage[]) => {
        for (const m of messages) if (m.kind === "text" && m.text) await sendText(peerId, m.text, m.rich);
        const paths = messages.filter((m) => m.kind === "file" && m.filePath).map((m) => m.filePath as string);
        if (paths.length && !isShadowId(peerId))
          await commands.sendFiles(peerId, paths).then(conversation.upsertSnapshots, (err: unknown) => root.showToast(errorText(err)));
      },
    }),
    [picker, sendText, conversation, root],
  );
  const fileActions = useFileActions({ toast: root.showToast, conversation });
  const chatActions = useChatActionValues(root, peer?.id ?? null, undefined, fileActions, forward);

  let main;
  if (view.conversation && peer)
    main = (
      <ChatActionsContext.Provider value={chatActions}>
        <ChatPanel
          peer={peer}
          selfName={self.nickname}
          messages={chat.chatMessages}
          batchFiles={chat.batchFiles}
          dragging={root.dragging}
          overComposer={drop.dragOverComposer}
          hasMore={chat.hasMore}
          loadingMore={chat.loadingMore}
          onBack={closeConversation}
          onLoadMore={() => void conversation.loadMoreMessages()}
          composer={{
            onSendText: (text, rich) => void sendText(peer.id, text, rich),
            onSendFiles: sendFilesTo,
            onSendMessages: (peerId, list) => void forward.sendMessagesTo(peerId, list),
            onToast: root.showToast,
            favorites: root.favorites,
            notes: root.notes,
            dragOverComposer: drop.dragOverComposer,
            dropRequest: drop.dropRequest,
            capture: drop.capture,
          }}
        />
      </ChatActionsContext.Provider>
    );
  else if (view.favorites) main = <ViewPlace view={`favorites-${view.favorites}`} />;
  else if (view.explorer) main = <ViewPlace view="explorer" peerId={view.explorer} />;
  else if (view.sharedPanel) main = <ViewPlace view="shared-access" peerId={view.sharedPanel} />;
  else if (view.translationEditor) main = <ViewPlace view="translation-editor" />;
  else main = <ViewPlace view="welcome" />;

  const noTransfers = useMemo(() => new Set<string>(), []);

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
          unread={chat.unread}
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
            if (conversation.get().activePeerId === id) conversation.closeChat();
            void root.deleteOfflineConversation(id, folder);
          }}
          onRescan={() => void root.refreshPeers()}
          onOpenSettings={() => setSettingsOpen(true)}
          peerFolderInfo={commands.peerFolderInfo}
        />
        <main className="chat-area">
          <DevicePickerProvider controller={picker} online={root.peers} trusted={root.trustedPeers} offline={root.offline} shadows={pickerShadows}>
            {main}
          </DevicePickerProvider>
        </main>
      </div>

      <PairingDialog
        pairing={root.trustPairing}
        onCancel={root.trust.cancelAbsoluteTrust}
        onClose={root.trust.closeAbsoluteTrust}
      />
      <RequestDialog request={root.trustIncoming} onRespond={root.trust.respondTrustRequest} />
      <FileActionDialogs actions={fileActions} />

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
