// Containers of the remote views: they read the access and download stores,
// make one explorer per device and grant, keep the liveness check running
// while the remote page is open, and hand the views their values.

import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { Commands } from "../bridge/commands";
import { errorText } from "../lib/format";
import { t as pageT } from "../lib/i18nReact";
import type { Access } from "./access";
import { AccessDialog } from "./AccessDialog";
import { remoteControls, sharedControls, type Downloads } from "./downloads";
import { createExplorer } from "./explorer";
import { RemotePage, type RemoteDevice } from "./RemotePage";
import { SharedBanners, SharedPanel } from "./SharedPanel";

// While the remote page is open its device is asked this often whether the grant holds.
export const LIVENESS_CHECK_MS = 5_000;

export function useAccess(access: Access) {
  return useSyncExternalStore(access.subscribe, access.get);
}

function useDownloads(downloads: Downloads) {
  return useSyncExternalStore(downloads.subscribe, downloads.get);
}

// A closed access moves the user from that device's open remote page to its
// conversation; the closing is consumed in any case.
export function useRemoteClosed(access: Access, openPeer: string | null, openConversation: (id: string) => void) {
  const { remoteClosed } = useAccess(access);
  useEffect(() => {
    if (!remoteClosed) return;
    if (remoteClosed.peerId === openPeer) openConversation(remoteClosed.peerId);
    access.clearRemoteClosed();
  }, [remoteClosed, openPeer, openConversation, access]);
}

export interface FileHands {
  openFile: (path: string) => void;
  dragOut: (paths: string[]) => void;
  showQr: (path: string, name: string) => void;
}

export function RemotePageContainer(p: {
  peerId: string;
  device: RemoteDevice | null;
  access: Access;
  downloads: Downloads;
  files: FileHands;
  onBack: () => void;
}) {
  const { access, peerId, files } = p;
  const snap = useAccess(access);
  const dl = useDownloads(p.downloads);
  const state = snap.remoteAccess[peerId];
  const granted = state?.status === "granted";
  const rootsKey = granted ? JSON.stringify(state.roots) : "";

  useEffect(() => {
    const timer = setInterval(() => void access.checkRemoteAccess(peerId), LIVENESS_CHECK_MS);
    return () => clearInterval(timer);
  }, [access, peerId]);

  // A new explorer for every device and every set of granted roots.
  const explorer = useMemo(
    () =>
      rootsKey
        ? createExplorer({
            peerId,
            roots: JSON.parse(rootsKey) as string[],
            emptyCrumb: pageT("remote.authorizedFolders"),
            listRemoteAccess: access.listRemoteAccess,
            remoteAccessPreviewUrl: access.remoteAccessPreviewUrl,
            downloadRemoteFile: access.downloadRemoteFile,
            startRemoteDownload: access.startRemoteDownload,
            downloadRemoteSelection: access.downloadRemoteSelection,
            prepareRemoteDrag: access.prepareRemoteDrag,
            openFile: files.openFile,
            dragOut: files.dragOut,
            showQr: files.showQr,
            errorText,
            setTimer: (fn, ms) => setTimeout(fn, ms),
            clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
          })
        : null,
    [peerId, rootsKey, access, files],
  );
  useEffect(() => () => explorer?.dispose(), [explorer]);

  const tasks = useMemo(() => [...dl.remote.values()], [dl.remote]);
  const controls = useMemo(() => remoteControls(p.downloads), [p.downloads]);
  return (
    <RemotePage
      device={p.device}
      state={state}
      explorer={explorer}
      tasks={tasks}
      controls={controls}
      onBack={p.onBack}
      onRequest={() => void access.startRemoteAccess(peerId)}
      onReselect={() => void access.requestRemoteReselect(peerId)}
      onStop={() => void access.stopRemoteAccess(peerId)}
    />
  );
}

export function SharedPanelContainer(p: { peerId: string; fallbackName: string; access: Access; downloads: Downloads; onBack: () => void }) {
  const snap = useAccess(p.access);
  const dl = useDownloads(p.downloads);
  const entry = snap.sharedAccess[p.peerId];
  const list = useMemo(() => [...dl.shared.values()], [dl.shared]);
  const controls = useMemo(() => sharedControls(p.downloads), [p.downloads]);
  return (
    <SharedPanel
      peerId={p.peerId}
      name={entry?.peerName || p.fallbackName}
      entry={entry}
      activity={snap.sharedActivity}
      downloads={list}
      controls={controls}
      onBack={p.onBack}
      onStop={() => {
        void p.access.disconnectSharedAccess(p.peerId);
        p.onBack();
      }}
    />
  );
}

// What the owning side shows over everything: the request dialog and the banners.
export function RemoteOverlays({ access, commands, aliases }: { access: Access; commands: Commands; aliases: Record<string, string> }) {
  const snap = useAccess(access);
  const shares = useMemo(() => {
    const out: Record<string, { peerName: string; roots: string[] }> = {};
    for (const [id, s] of Object.entries(snap.sharedAccess)) out[id] = { ...s, peerName: aliases[id] || s.peerName };
    return out;
  }, [snap.sharedAccess, aliases]);
  return (
    <>
      <SharedBanners shares={shares} onStop={(id) => void access.disconnectSharedAccess(id)} />
      <AccessDialog request={snap.accessIncoming} listLocalFolders={commands.listLocalFolders} onRespond={access.respondAccessRequest} />
    </>
  );
}
