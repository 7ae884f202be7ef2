// The JSON shapes the core sends and takes, as far as the front end reads them.

export type Direction = "in" | "out";
export type MessageKind = "text" | "file";
export type MessageStatus = "pending" | "sending" | "receiving" | "paused" | "done" | "failed";

export interface ChatMessage {
  id: string;
  peerId: string;
  peerName: string;
  direction: Direction;
  kind: MessageKind;
  text: string | null;
  fileName: string | null;
  fileSize: number | null;
  filePath: string | null;
  status: MessageStatus;
  ts: number;
  seq: number;
  senderTs: number;
  errorMessage: string | null;
  favorited: boolean;
  rich: boolean;
  transferred: number;
  durationMs: number;
  batchId: string | null;
}

export interface TransferProgress {
  id: string;
  peerId: string;
  direction: Direction;
  fileName: string;
  size: number;
  transferred: number;
  status: MessageStatus;
}

export interface PeerInfo {
  id: string;
  nickname: string;
  ip: string;
  port: number;
  lastSeen: number;
  platform: string;
}

export interface SelfInfo {
  id: string;
  nickname: string;
  ip: string;
  httpPort: number;
  apiBase: string;
  downloadDir: string;
}

export interface ConfigView {
  selfId: string;
  nickname: string;
  downloadDir: string | null;
  contextMenuEnabled: boolean;
  screenshotHotkey: string | null;
  screenshotEnabled: boolean;
}

export interface TrustedPeer {
  id: string;
  nickname: string;
  level: number;
  since: number;
}

export interface TrustRequestEvent {
  requestId: string;
  code: string;
  from: string;
  fromName: string;
  fromIp: string;
}

export interface TrustResultEvent {
  requestId: string;
  peerId: string;
  peerName: string;
  approved: boolean;
}

export interface PeerRef {
  peerId: string;
  peerName: string;
}

export interface PairingRequestInfo {
  requestId: string;
  code: string;
  peerId: string;
  peerName: string;
  peerPort: number;
}

export interface Note {
  id: string;
  title: string;
  content: string;
  originalContent: string;
  color: string;
  sortIndex: number;
  source: string;
  sourceName: string;
  sourceMessageId: string | null;
  createdAt: number;
}

export interface I18nRow {
  key: string;
  zh: string;
  en: string;
  module: string;
}

export interface MessagesCleared {
  peerId: string;
  messages: ChatMessage[];
}

export interface RemoteSelectionItem {
  path: string;
  name: string;
  isDir: boolean;
}

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// An update offer of check_update.
export interface UpdateInfo {
  version: string;
  downloadUrl: string;
  sha256: string;
  releaseNotes: string[] | string | null;
}

// Progress of an export, import or restore, and of an update download.
export interface ProgressEvent {
  stage: string;
  transferred: number;
  total: number;
}

export interface ExportOptions {
  includeHistory: boolean;
  includeNotes: boolean;
  includeTrust: boolean;
  includeFiles: boolean;
}

export interface ExportResult {
  path: string;
  bytes: number;
  entries: number;
  messages: number;
  files: number;
  fileBytes: number;
}

export interface ImportPreview {
  formatVersion: number;
  appVersion: string;
  platform: string;
  exportedAt: number;
  deviceId: string;
  deviceName: string;
  downloadRoot: string;
  encrypted: boolean;
  messages: number;
  notes: number;
  files: number;
  fileBytes: number;
  localStorageKeys: number;
}

export type ImportMode = "replace" | "merge";

export interface ImportResult {
  mode: ImportMode;
  backupPath: string;
  messages: number;
  notes: number;
  trusted: number;
  files: number;
  skippedFiles: number;
  hasLocalStorage: boolean;
  localStorage: Record<string, string>;
}

export interface BackupListItem {
  name: string;
  path: string;
  size: number;
  createdAt: number;
}

export interface DataUsage {
  messages: number;
  notes: number;
  trusted: number;
  files: number;
  fileBytes: number;
  dataBytes: number;
  totalBytes: number;
}
