// The command facade: one function per core command, each naming its command
// and building exactly its argument object. Screens call these, never the
// transport. `invoke` is passed in so tests can look at what is sent.

import type {
  BackupListItem,
  ChatMessage,
  ConfigView,
  CropRect,
  DataUsage,
  ExportOptions,
  ExportResult,
  I18nRow,
  ImportMode,
  ImportPreview,
  ImportResult,
  Note,
  PairingRequestInfo,
  PeerInfo,
  RemoteSelectionItem,
  SelfInfo,
  TrustedPeer,
  UpdateInfo,
} from "./types";

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export function createCommands(invoke: Invoke) {
  let configInFlight: Promise<ConfigView> | null = null;

  // One get_config at a time: callers that come while it is outstanding
  // share its result; the next call after it settles asks again.
  function getConfig(): Promise<ConfigView> {
    if (configInFlight) return configInFlight;
    const p = invoke<ConfigView>("get_config", {});
    configInFlight = p;
    const clear = () => {
      if (configInFlight === p) configInFlight = null;
    };
    p.then(clear, clear);
    return p;
  }

  const c = <T>(cmd: string, args: Record<string, unknown> = {}) => invoke<T>(cmd, args);

  return {
    // Start and settings.
    getConfig,
    startApp: (nickname: string, downloadDir: string | null) => c<SelfInfo>("start_app", { nickname, downloadDir }),
    setNickname: (nickname: string) => c<SelfInfo>("set_nickname", { nickname }),
    setDownloadDir: (path: string) => c<SelfInfo>("set_download_dir", { path }),
    setContextMenu: (enabled: boolean) => c<null>("set_context_menu", { enabled }),
    setScreenshotHotkey: (hotkey: string) => c<null>("set_screenshot_hotkey", { hotkey }),
    setScreenshotEnabled: (enabled: boolean) => c<null>("set_screenshot_enabled", { enabled }),
    setScreenshotHotkeyRecording: (recording: boolean) => c<null>("set_screenshot_hotkey_recording", { recording }),
    isStoreBuild: () => c<boolean>("is_store_build"),
    checkUpdate: () => c<UpdateInfo | null>("check_update"),
    installUpdate: (info: UpdateInfo) => c<null>("install_update", { info }),
    resetApp: () => c<null>("reset_app"),
    restartApp: () => c<null>("restart_app"),
    exitApp: () => c<null>("exit_app"),

    // Devices and trust.
    getPeers: () => c<PeerInfo[]>("get_peers"),
    getSelf: () => c<SelfInfo>("get_self"),
    getTrustedPeers: () => c<TrustedPeer[]>("get_trusted_peers"),
    setTrustLevel: (peerId: string, nickname: string, level: number) =>
      c<TrustedPeer[]>("set_trust_level", { peerId, nickname, level }),
    startTrustPairing: (peerId: string) => c<PairingRequestInfo>("start_trust_pairing", { peerId }),
    cancelTrustPairing: (requestId: string) => c<null>("cancel_trust_pairing", { requestId }),
    respondTrustRequest: (requestId: string, code: string, accept: boolean) =>
      c<TrustedPeer[]>("respond_trust_request", { requestId, code, accept }),
    peerFolderInfo: (peerId: string) => c<string | null>("peer_folder_info", { peerId }),
    ensurePeerFolder: (peerId: string, name: string) => c<string>("ensure_peer_folder", { peerId, name }),
    deletePeerFolder: (peerId: string) => c<null>("delete_peer_folder", { peerId }),

    // History and messages.
    getHistory: () => c<ChatMessage[]>("get_history"),
    getHistorySummaries: () => c<ChatMessage[]>("get_history_summaries"),
    getHistoryPage: (peerId: string, beforeId: string | null, limit: number) =>
      c<unknown>("get_history_page", { peerId, beforeId, limit }),
    getBatchFilesPage: (batchId: string, offset: number, limit: number) =>
      c<unknown>("get_batch_files_page", { batchId, offset, limit }),
    sendText: (peerId: string, text: string, rich = false) => c<ChatMessage>("send_text", { peerId, text, rich }),
    sendFiles: (peerId: string, paths: string[]) => c<ChatMessage[]>("send_files", { peerId, paths }),
    deleteMessage: (id: string, peerId: string, recall: boolean) => c<null>("delete_message", { id, peerId, recall }),
    deleteMessages: (ids: string[], peerId: string, recall: boolean) =>
      c<null>("delete_messages", { ids, peerId, recall }),
    deleteBatch: (batchId: string, recall: boolean) => c<null>("delete_batch", { batchId, recall }),
    clearMessages: (peerId: string, keepFavorite: boolean) =>
      c<ChatMessage[]>("clear_messages", { peerId, keepFavorite }),
    setMessageFavorite: (id: string, favorited: boolean) =>
      c<ChatMessage | null>("set_message_favorite", { id, favorited }),
    getFavoriteFiles: () => c<ChatMessage[]>("get_favorite_files"),
    scanFileStatuses: () => c<ChatMessage[]>("scan_file_statuses"),
    setSendPaused: (id: string, paused: boolean) => c<unknown>("set_send_paused", { id, paused }),
    setReceivePaused: (id: string, paused: boolean) => c<unknown>("set_receive_paused", { id, paused }),
    retrySend: (id: string) => c<ChatMessage>("retry_send", { id }),
    retryReceive: (id: string) => c<ChatMessage>("retry_receive", { id }),
    cancelReceive: (id: string, peerId: string) => c<null>("cancel_receive", { id, peerId }),
    fetchLinkPreview: (url: string) => c<unknown>("fetch_link_preview", { url }),

    // Notes.
    getNotes: () => c<Note[]>("get_notes"),
    createNote: (
      title: string,
      content: string,
      color: string,
      source: string,
      sourceMessageId: string | null = null,
      sourceName: string | null = null,
    ) => c<Note | null>("create_note", { title, content, color, source, sourceMessageId, sourceName }),
    updateNote: (id: string, title: string, content: string, color: string | null = null) =>
      c<Note | null>("update_note", { id, title, content, color }),
    setNoteColor: (id: string, color: string) => c<Note | null>("set_note_color", { id, color }),
    deleteNote: (id: string) => c<Note | null>("delete_note", { id }),
    deleteNoteByMessage: (messageId: string) => c<Note | null>("delete_note_by_message", { messageId }),
    reorderNotes: (ids: string[]) => c<null>("reorder_notes", { ids }),

    // Files.
    openPath: (path: string) => c<null>("open_path", { path }),
    revealInFolder: (path: string) => c<null>("reveal_in_folder", { path }),
    downloadFile: (path: string) => c<string>("download_file", { path }),
    saveFileAs: (source: string, target: string) => c<null>("save_file_as", { source, target }),
    // Any failure means the file cannot be used: false.
    fileExists: (path: string) => c<boolean>("file_exists", { path }).then((v) => v === true, () => false),
    fileSize: (path: string) => c<number>("file_size", { path }),
    inspectFiles: (paths: string[]) => c<unknown[]>("inspect_files", { paths }),
    prepareFileShare: (path: string) => c<string>("prepare_file_share", { path }),
    openImages: (paths: string[], start: string) => c<null>("open_images", { paths, start }),
    saveClipboardImage: (dataUrl: string) => c<string>("save_clipboard_image", { dataUrl }),
    saveRichHtmlFile: (html: string) => c<string>("save_rich_html_file", { html }),
    saveTextNote: (text: string) => c<string>("save_text_note", { text }),
    openUrl: (url: string) => c<null>("open_url", { url }),
    clipboardFiles: () => c<string[]>("clipboard_files"),
    readTextPreview: (path: string, maxBytes: number) => c<string | null>("read_text_preview", { path, maxBytes }),

    // Remote access, visitor side.
    startRemoteAccess: (peerId: string) => c<unknown>("start_remote_access", { peerId }),
    requestRemoteReselect: (peerId: string) => c<unknown>("request_remote_reselect", { peerId }),
    stopRemoteAccess: (peerId: string) => c<unknown>("stop_remote_access", { peerId }),
    remoteAccessAlive: (peerId: string) => c<unknown>("remote_access_alive", { peerId }),
    listRemoteAccess: (peerId: string, path: string, enter = false) =>
      c<unknown>("list_remote_access", { peerId, path, enter }),
    remoteAccessPreviewUrl: (peerId: string, path: string) =>
      c<string>("remote_access_preview_url", { peerId, path }),
    downloadRemoteAccessFile: (peerId: string, path: string, name: string | null = null, open = false) =>
      c<unknown>("download_remote_access_file", { peerId, path, name, open }),
    downloadRemoteAccessSelection: (peerId: string, items: RemoteSelectionItem[]) =>
      c<unknown>("download_remote_access_selection", { peerId, items }),
    prepareRemoteDrag: (peerId: string, items: RemoteSelectionItem[]) =>
      c<unknown>("prepare_remote_drag", { peerId, items }),
    startRemoteDownload: (peerId: string, path: string, name: string | null = null) =>
      c<unknown>("start_remote_download", { peerId, path, name }),
    pauseRemoteDownload: (id: string) => c<unknown>("pause_remote_download", { id }),
    resumeRemoteDownload: (id: string) => c<unknown>("resume_remote_download", { id }),
    cancelRemoteDownload: (id: string) => c<unknown>("cancel_remote_download", { id }),

    // Remote access, owner side.
    respondRemoteAccess: (requestId: string, approved: boolean, roots: string[]) =>
      c<unknown>("respond_remote_access", { requestId, approved, roots }),
    disconnectRemoteAccess: (peerId: string) => c<unknown>("disconnect_remote_access", { peerId }),
    listLocalFolders: (path: string | null = null) => c<unknown>("list_local_folders", { path }),
    pauseSharedDownload: (id: string) => c<unknown>("pause_shared_download", { id }),
    resumeSharedDownload: (id: string) => c<unknown>("resume_shared_download", { id }),
    cancelSharedDownload: (id: string) => c<unknown>("cancel_shared_download", { id }),

    // Screenshots.
    startScreenshot: () => c<unknown>("start_screenshot"),
    screenshotCapture: () => c<unknown>("screenshot_capture"),
    finishScreenshot: (rect: CropRect) => c<unknown>("finish_screenshot", { rect }),
    favoriteScreenshot: (rect: CropRect, title: string) => c<unknown>("favorite_screenshot", { rect, title }),
    cancelScreenshot: () => c<null>("cancel_screenshot"),

    // Explorer share.
    takePendingShare: () => c<{ peerId: string | null; paths: string[] } | null>("take_pending_share"),

    // Translations.
    i18nLoad: () => c<{ rows: I18nRow[] }>("i18n_load"),
    i18nSetLang: (lang: string) => c<null>("i18n_set_lang", { lang }),
    i18nUpsertRow: (row: I18nRow) => c<null>("i18n_upsert_row", { row }),
    i18nDeleteRow: (key: string) => c<null>("i18n_delete_row", { key }),
    i18nImport: (path: string) => c<unknown>("i18n_import", { path }),
    i18nExport: (path: string) => c<null>("i18n_export", { path }),
    i18nOpenDir: () => c<null>("i18n_open_dir"),

    // Backup.
    dataUsage: () => c<DataUsage>("data_usage"),
    exportData: (target: string, options: ExportOptions, localStorage: Record<string, string>) =>
      c<ExportResult>("export_data", { target, options, localStorage }),
    previewImport: (path: string) => c<ImportPreview>("preview_import", { path }),
    importData: (path: string, password: string | null, mode: ImportMode, localStorage: Record<string, string>) =>
      c<ImportResult>("import_data", { path, password, mode, localStorage }),
    listBackups: () => c<BackupListItem[]>("list_backups"),
    restoreBackup: (name: string, localStorage: Record<string, string>) =>
      c<ImportResult>("restore_backup", { name, localStorage }),
  };
}

export type Commands = ReturnType<typeof createCommands>;
