// What every view of the open conversation can do and needs to know, handed
// down once by the main shell instead of through every row's props.

import { createContext, useContext } from "react";
import type { ChatMessage } from "../bridge/types";

export interface ActivePeer {
  id: string;
  name: string;
  ip: string;
  port: number;
  online: boolean;
  platform?: string;
  shadow?: boolean;
}

export interface ChatActions {
  // Messages
  copyText: (text: string, html?: string) => void;
  openUrl: (url: string) => void;
  deleteMessage: (id: string, recall: boolean) => void;
  deleteMessages: (ids: string[], recall: boolean) => void;
  deleteBatch: (batchId: string, recall: boolean) => void;
  toggleFavorite: (m: ChatMessage) => void;
  setFavorites: (messages: ChatMessage[], favorited: boolean) => void;
  // Asks for target devices, then sends these messages to them.
  sendToOtherDevices: (messages: ChatMessage[]) => void;
  scanFileStatuses: () => void;
  // Files
  openFile: (path: string) => void;
  openImage: (path: string) => void;
  revealFile: (path: string) => void;
  downloadFile: (path: string) => void;
  saveAs: (path: string, name?: string | null) => void;
  copyImage: (path: string) => void;
  startNativeDrag: (path: string) => void;
  showQr: (path: string, name: string | null) => void;
  // Transfers
  cancelReceive: (id: string, peerId: string) => void;
  setSendPaused: (id: string, paused: boolean) => void;
  setReceivePaused: (id: string, paused: boolean) => void;
  retryFile: (m: ChatMessage) => void;
  // A failed text goes again as a new message in place of the failed one.
  resendText: (m: ChatMessage) => void;
  // A page of a batch's files, as the core answers it.
  loadBatchPage: (batchId: string, offset: number, limit: number) => Promise<unknown>;
}

export interface ChatEnv {
  peer: ActivePeer;
  selfName: string;
  // Paths the core reported as gone from disk.
  missing: ReadonlySet<string>;
}

const noop = () => {};
export const NO_ACTIONS: ChatActions = {
  copyText: noop,
  openUrl: noop,
  deleteMessage: noop,
  deleteMessages: noop,
  deleteBatch: noop,
  toggleFavorite: noop,
  setFavorites: noop,
  sendToOtherDevices: noop,
  scanFileStatuses: noop,
  openFile: noop,
  openImage: noop,
  revealFile: noop,
  downloadFile: noop,
  saveAs: noop,
  copyImage: noop,
  startNativeDrag: noop,
  showQr: noop,
  cancelReceive: noop,
  setSendPaused: noop,
  setReceivePaused: noop,
  retryFile: noop,
  resendText: noop,
  loadBatchPage: async () => null,
};

export const ChatActionsContext = createContext<ChatActions>(NO_ACTIONS);
export const ChatEnvContext = createContext<ChatEnv>({
  peer: { id: "", name: "", ip: "", port: 0, online: false },
  selfName: "",
  missing: new Set(),
});

export const useChatActions = () => useContext(ChatActionsContext);
export const useChatEnv = () => useContext(ChatEnvContext);

// A file message whose file can be used here: it has a path the core did not
// report as gone.
export const isAvailable = (m: ChatMessage, missing: ReadonlySet<string>) => !!m.filePath && !missing.has(m.filePath);
