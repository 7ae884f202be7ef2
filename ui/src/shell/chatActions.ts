// The actions of the open conversation, built from the root state once per
// device and handed to every view of the panel through context.

import { useMemo } from "react";
import type { Commands } from "../bridge/commands";
import type { ChatMessage } from "../bridge/types";
import type { ChatActions } from "../chat/chatContext";
import { openableUrl } from "../chat/links";
import type { PickDevice } from "../chat/picker/DevicePicker";
import type { FileActions } from "../chat/transfer/fileActions";
import { writeClipboard } from "../chat/MessageRow";
import type { Sending } from "../chat/sending/sending";
import { errorText } from "../lib/format";
import type { RootState } from "./useRootState";

// "Send to other devices": ask the picker for targets, then send to each.
export interface Forward {
  pickDevice: PickDevice;
  sendMessagesTo: (peerId: string, messages: ChatMessage[]) => Promise<unknown> | void;
}

export function useChatActionValues(
  root: Pick<RootState, "conversation" | "showToast" | "reloadFavorites">,
  commands: Commands,
  peerId: string | null,
  sending?: Pick<Sending, "retrySend" | "retryReceive">,
  files?: FileActions,
  forward?: Forward,
): ChatActions {
  const { conversation, showToast, reloadFavorites } = root;
  return useMemo<ChatActions>(() => {
    const fail = (err: unknown) => showToast(errorText(err));
    const id = peerId ?? "";
    const setFavorites = (messages: ChatMessage[], favorited: boolean) => {
      void Promise.all(messages.map((m) => commands.setMessageFavorite(m.id, favorited)))
        .then((updated) => {
          for (const u of updated) if (u) conversation.upsertMessage(u);
          void reloadFavorites();
          void conversation.scanFileStatuses();
        })
        .catch(fail);
    };
    return {
      copyText: (text, html) => void writeClipboard(text, html),
      openUrl: (raw) => {
        if (files) return void files.openUrl(raw);
        const url = openableUrl(raw);
        if (url) void commands.openUrl(url).catch(fail);
      },
      deleteMessage: (mid, recall) => void conversation.deleteMessage(mid, id, recall),
      deleteMessages: (ids, recall) => void conversation.deleteMessages(ids, id, recall),
      deleteBatch: (batchId, recall) => void conversation.deleteBatch(batchId, id, recall),
      toggleFavorite: (m) => setFavorites([m], !m.favorited),
      setFavorites,
      sendToOtherDevices: (messages) => {
        if (!forward || messages.length === 0) return;
        void forward
          .pickDevice({ currentId: peerId })
          .then(async (targets) => {
            for (const target of targets ?? []) await forward.sendMessagesTo(target, messages);
          })
          .catch(fail);
      },
      scanFileStatuses: () => void conversation.scanFileStatuses(),
      openFile: (path) => void (files ? files.openFile(path) : commands.openPath(path).catch(fail)),
      openImage: (path) => void (files ? files.openImage(path) : commands.openImages([path], path).catch(fail)),
      revealFile: (path) => void (files ? files.revealFile(path) : commands.revealInFolder(path).catch(fail)),
      downloadFile: (path) => void (files ? files.downloadFile(path) : commands.downloadFile(path).catch(fail)),
      saveAs: (path, name) => void files?.saveAs(path, name),
      copyImage: (path) => void files?.copyImage(path),
      startNativeDrag: (path) => void files?.startNativeDrag(path),
      showQr: (path, name) => files?.showQr(path, name),
      cancelReceive: (mid, pid) => void (files ? files.cancelReceive(mid, pid) : commands.cancelReceive(mid, pid).catch(fail)),
      setSendPaused: (mid, paused) => void (files ? files.setSendPaused(mid, paused) : commands.setSendPaused(mid, paused).catch(fail)),
      setReceivePaused: (mid, paused) => void (files ? files.setReceivePaused(mid, paused) : commands.setReceivePaused(mid, paused).catch(fail)),
      loadBatchPage: commands.getBatchFilesPage,
      resendText: (m) => {
        void (async () => {
          await conversation.deleteMessage(m.id, id, false);
          const sent = await commands.sendText(m.peerId, m.text ?? "", !!m.rich);
          if (sent && typeof sent.id === "string") conversation.upsertMessage(sent);
        })().catch(fail);
      },
      retryFile: (m) => {
        if (!sending) return;
        void (m.direction === "out" ? sending.retrySend(m.id) : sending.retryReceive(m.id)).then(() => reloadFavorites());
      },
    };
  }, [conversation, showToast, reloadFavorites, commands, peerId, sending, files, forward]);
}
