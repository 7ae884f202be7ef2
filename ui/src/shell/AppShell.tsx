// The main shell: the sidebar and the main area, and what lies above them.
// Views that are not built yet hold their place as empty panels.

import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { useBridge } from "../bridge/context";
import { createPageCaches, PageCachesContext } from "../chat/bubbles/caches";
import { ChatActionsContext } from "../chat/chatContext";
import { ChatPanel, type ChatPanelProps } from "../chat/ChatPanel";
import { createPickerController, DevicePickerProvider } from "../chat/picker/DevicePicker";
import { FileActionDialogs, useFileActions } from "../chat/transfer/FileDialogs";
import { activePeer, lastPeerName, type Conversation } from "../chat/conversation";
import { SendConfirmDialog } from "../chat/sending/SendConfirmDialog";
import { useFileSendConfirm, useSending } from "../chat/sending/useSending";
import { fileKind } from "../lib/fileKinds";
import type { SelfInfo } from "../bridge/types";
import { useT } from "../lib/i18nReact";
import { favoriteFileCount, type GroupName } from "../sidebar/groups";
import { Sidebar } from "../sidebar/Sidebar";
import { PairingDialog, RequestDialog } from "../sidebar/TrustDialogs";
import { useShadowStore } from "../sidebar/useShadowStore";
import { SettingsPage } from "../settings/SettingsPage";
import { useChatActionValues } from "./chatActions";
import { useDropRouting, selfDragRef } from "./dropRouting";
import { activeDeviceId, anyOpen } from "./state/openView";
import { type RootState } from "./useRootState";
import { Welcome } from "./Welcome";
import { FavoritesPanel } from "../favorites/FavoritesPanel";
import { TranslationEditor } from "../translation/TranslationEditor";
import { RemoteOverlays, RemotePageContainer, SharedPanelContainer, useAccess, useRemoteClosed, type FileHands } from "../remote/RemoteViews";

const OPENING_MS = 1_500;

// The chat panel with the open conversation's window of messages; it
// alone follows every change of the conversation store.
function OpenChatPanel({
  conversation,
  ...rest
}: { conversation: Conversation } & Omit<ChatPanelProps, "messages" | "batchFiles" | "hasMore" | "loadingMore">) {
  const chat = useSyncExternalStore(conversation.subscribe, conversation.get);
  return (
    <ChatPanel
      {...rest}
      messages={chat.chatMessages}
      batchFiles={chat.batchFiles}
      hasMore={chat.hasMore}
      loadingMore={chat.loadingMore}
    />
  );
}

const sidebarGroup = (section: string | null): GroupName | null =>
  section === "shadow" || section === "trusted" || section === "stranger" ? section : null;

export function AppShell({ root, self }: { root: RootState; self: SelfInfo }) {
  const t = useT();
  const { commands, shell, subscriptions } = useBridge();
  const views = root.root.openView;
  const view = useSyncExternalStore(views.subscribe, views.get);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const shadow = useShadowStore(views.forgetDevice);

  const conversation = root.conversation;
  // Only what the shell itself shows: the open conversation's own view
  // follows the store below, so progress of a transfer does not redraw the
  // sidebar on every frame.
  const unread = useSyncExternalStore(conversation.subscribe, () => conversation.get().unread);
  const openLastName = useSyncExternalStore(conversation.subscribe, () =>
    lastPeerName(conversation.get().byPeer, view.conversation),
  );
  const sending = useSending(root.root, shadow.devices, commands);
  const sendConfirm = useFileSendConfirm(sending);
  const sendText = useCallback(
    (_peerId: string, text: string, rich: boolean) => void sending.sendText(text, rich),
    [sending],
  );
  const sendFilesTo = useCallback((peerId: string, paths: string[]) => void sending.sendFilesTo(peerId, paths), [sending]);
  const drop = useDropRouting({
    subscriptions,
    openPeerId: view.conversation,
    sendFilesTo,
    openChatFirst: () => root.showToast(t("status.openChatFirst")),
  });
  // Files of another program over the sidebar open the group under them.
  const externalDrag = useMemo(
    () =>
      drop.dragOverSidebar || drop.dragOverSection
        ? { group: sidebarGroup(drop.dragOverSection), overSidebar: drop.dragOverSidebar }
        : null,
    [drop.dragOverSidebar, drop.dragOverSection],
  );
  const activeId = activeDeviceId(view);
  const chatOpen = anyOpen(view);

  const shadowPeer = view.conversation ? shadow.shadowPeers.find((s) => s.id === view.conversation) : undefined;
  const freshPeer = shadowPeer
    ? { id: shadowPeer.id, name: shadow.shadowName(shadowPeer.id, root.aliases), ip: "", port: 0, online: true, shadow: true }
    : activePeer(view.conversation, root.peers, openLastName, root.trustedPeers, t("status.unknownDeviceName"));
  if (freshPeer && !freshPeer.online && root.aliases[freshPeer.id]) freshPeer.name = root.aliases[freshPeer.id];
  // The same device keeps the same object, so the panel's views keep theirs.
  const peerKey = freshPeer ? JSON.stringify(freshPeer) : "";
  const peer = useMemo<typeof freshPeer>(() => (peerKey ? JSON.parse(peerKey) : null), [peerKey]);

  // Opening a file shows a short notice over the shell.
  const [opening, setOpening] = useState(0);
  useEffect(() => {
    if (!opening) return;
    const timer = setTimeout(() => setOpening(0), OPENING_MS);
    return () => clearTimeout(timer);
  }, [opening]);
  const markOpening = useCallback(() => setOpening((n) => n + 1), []);
  // The desktop's program failed after open_path or reveal_in_folder had answered.
  const showToast = root.showToast;
  useEffect(() => {
    let remove: (() => void) | null = null;
    let gone = false;
    subscriptions
      .subscribe("open-failed", () => showToast(t("status.fileInvalid")))
      .then((r) => (gone ? r() : (remove = r)))
      .catch(() => {});
    return () => {
      gone = true;
      remove?.();
    };
  }, [subscriptions, showToast, t]);
  const fileActions = useFileActions({ commands, shell, toast: root.showToast, conversation, selfDrag: selfDragRef, onOpening: markOpening });
  const [picker] = useState(createPickerController);
  const [caches] = useState(() => createPageCaches(commands));
  const pickerShadows = useMemo(
    () => shadow.shadowPeers.map((s) => ({ id: s.id, name: shadow.shadowName(s.id, root.aliases) })),
    [shadow, root.aliases],
  );
  // The one place that decides how a picked device is sent to.
  const forward = useMemo(() => ({ pickDevice: picker.pickDevice, sendMessagesTo: sending.sendMessagesTo }), [picker, sending]);
  const baseActions = useChatActionValues(root, commands, peer?.id ?? null, sending, fileActions, forward);
  const notes = root.root.notes;

  // Remote access: opening a device's files asks for access unless a state exists.
  const access = root.root.access;
  const accessSnap = useAccess(access);
  const openRemote = useCallback(
    (id: string) => {
      views.openExplorer(id);
      if (!access.get().remoteAccess[id]) void access.startRemoteAccess(id);
    },
    [views, access],
  );
  useRemoteClosed(access, view.explorer, views.openDevice);
  const fileHands = useMemo<FileHands>(
    () => ({
      openFile: (path) => void fileActions.openFile(path),
      dragOut: (paths) => {
        if (paths.length === 1) return void fileActions.startNativeDrag(paths[0]);
        selfDragRef.current = true;
        shell.startNativeDrag(paths, () => (selfDragRef.current = false)).catch(() => (selfDragRef.current = false));
      },
      showQr: (path, name) => fileActions.showQr(path, name),
    }),
    [fileActions, shell],
  );
  const deviceName = (id: string) =>
    root.peers.find((p) => p.id === id)?.nickname ||
    root.trustedPeers.find((p) => p.id === id)?.nickname ||
    root.offline.find((o) => o.id === id)?.name ||
    t("app.peerDevice");
  // A picture opens in the viewer with every picture of the loaded messages.
  const chatActions = useMemo(
    () => ({
      ...baseActions,
      // A star also makes or removes the message's note.
      toggleFavorite: (m: { id: string }) => void notes.toggleFavorite(m.id).then(() => void conversation.scanFileStatuses()),
      // So does a star given to a whole selection.
      setFavorites: (messages: readonly { id: string }[], favorited: boolean) =>
        void notes.setFavorites(messages.map((m) => m.id), favorited).then(() => void conversation.scanFileStatuses()),
      openImage: (path: string) => {
        const paths: string[] = [];
        for (const m of conversation.get().chatMessages)
          if (m.kind === "file" && m.filePath && fileKind(m.fileName) === "image" && !paths.includes(m.filePath)) paths.push(m.filePath);
        void fileActions.openImage(path, paths);
      },
    }),
    [baseActions, fileActions, conversation, notes],
  );

  let main;
  if (view.conversation && peer)
    main = (
      <ChatActionsContext.Provider value={chatActions}>
        <OpenChatPanel
          conversation={conversation}
          peer={peer}
          selfName={self.nickname}
          dragging={root.dragging}
          overComposer={drop.dragOverComposer}
          onBack={views.close}
          onLoadMore={() => void conversation.loadMoreMessages()}
          trustLevel={root.trustedPeers.find((p) => p.id === peer.id)?.level ?? 0}
          notices={root.notices[peer.id]}
          onOpenFolder={() => void root.openDownloadDir()}
          remoteAccess={accessSnap.remoteAccess[peer.id] ?? null}
          sharedActive={!!accessSnap.sharedAccess[peer.id]}
          onOpenRemote={() => openRemote(peer.id)}
          onStopRemote={() => void access.stopRemoteAccess(peer.id)}
          onOpenShared={() => views.openSharedPanel(peer.id)}
          onClear={(alsoFiles) => void conversation.clearMessages(peer.id, alsoFiles)}
          composer={{
            onSendText: (text, rich) => void sendText(peer.id, text, rich),
            onSendFiles: sendFilesTo,
            onSendMessages: (peerId, list) => void sending.sendMessagesTo(peerId, list),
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
  else if (view.favorites)
    main = (
      <ChatActionsContext.Provider value={chatActions}>
        <FavoritesPanel
          mode={view.favorites}
          favorites={root.favorites}
          notes={root.notes}
          store={notes}
          commands={commands}
          sendMessagesTo={sending.sendMessagesTo}
        />
      </ChatActionsContext.Provider>
    );
  else if (view.explorer) {
    const id = view.explorer;
    const online = root.peers.find((p) => p.id === id);
    const trusted = root.trustedPeers.find((p) => p.id === id);
    main = (
      <RemotePageContainer
        key={id}
        peerId={id}
        device={online || trusted ? { id, name: online?.nickname || trusted?.nickname || t("app.peerDevice"), online: !!online } : null}
        access={access}
        downloads={root.root.downloads}
        files={fileHands}
        onBack={() => views.openDevice(id)}
      />
    );
  } else if (view.sharedPanel) {
    const id = view.sharedPanel;
    main = (
      <SharedPanelContainer
        key={id}
        peerId={id}
        fallbackName={deviceName(id)}
        access={access}
        downloads={root.root.downloads}
        onBack={() => views.openDevice(id)}
      />
    );
  }
  else if (view.translationEditor)
    main = (
      <TranslationEditor
        onBack={() => {
          views.close();
          setSettingsOpen(true);
        }}
      />
    );
  else main = <Welcome />;

  const noTransfers = useMemo(() => new Set<string>(), []);

  return (
    <PageCachesContext.Provider value={caches}>
      <div className={`app-shell${chatOpen ? " chat-open" : ""}`}>
        <Sidebar
          self={self}
          online={root.peers}
          trusted={root.trustedPeers}
          offline={root.offline}
          shadows={shadow.shadowPeers}
          aliases={root.aliases}
          unread={unread}
          externalDrag={externalDrag}
          transferringIds={noTransfers}
          activeId={activeId}
          favoriteMode={view.favorites}
          favoriteFileCount={favoriteFileCount(root.favorites)}
          favoriteNoteCount={root.notes.length}
          onOpenDevice={views.openDevice}
          onOpenFavoriteFiles={() => views.openFavorites("files")}
          onOpenFavoriteNotes={() => views.openFavorites("messages")}
          onSetTrust={(id, name, level) => void root.trust.setTrustLevel(id, name, level)}
          onStartAbsoluteTrust={(id, name) => void root.trust.startAbsoluteTrust(id, name)}
          onOpenSharedFiles={openRemote}
          onSetAlias={root.setDeviceAlias}
          onCreateShadow={shadow.createShadowDevice}
          onDeleteShadow={shadow.deleteShadowDevice}
          onReorderShadow={shadow.reorderShadowDevice}
          onToggleShadowPin={shadow.toggleShadowPin}
          onDeleteOffline={(id, folder) => {
            views.forgetDevice(id);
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
      <RemoteOverlays access={access} commands={commands} aliases={root.aliases} />
      <FileActionDialogs actions={fileActions} commands={commands} />
      <SendConfirmDialog request={sendConfirm} onResolve={(send, trust) => void sending.resolveFileSendConfirm(send, trust)} />
      {opening > 0 && (
        <div className="opening-file" role="status" data-testid="opening-file">
          {t("app.openingFile")}
        </div>
      )}

      <SettingsPage
        open={settingsOpen}
        self={self}
        onClose={() => setSettingsOpen(false)}
        onSave={async (path, nickname, nicknameChanged) => {
          await root.setDownloadDir(path);
          if (nicknameChanged) await root.setNickname(nickname);
        }}
        onReset={() => void root.resetApp()}
        onOpenDownloadDir={() => void root.openDownloadDir()}
        onOpenTranslations={views.openTranslationEditor}
      />
    </PageCachesContext.Provider>
  );
}
