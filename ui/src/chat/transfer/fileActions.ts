// The file actions of the front end: open (with a warning before programs),
// reveal, download, save as, copy image, drag out, cancel, pause and resume
// both ways, open URL and open image; plus the two dialog states they need
// (the executable warning and the QR code of a file).

import type { Commands } from "../../bridge/commands";
import type { ShellApi } from "../../bridge/shellApi";
import type { ChatMessage } from "../../bridge/types";
import type { Translate } from "../../lib/i18n";
import { asksBeforeOpening, fileKind } from "../../lib/fileKinds";
import { openableUrl } from "../links";

export interface ExecutableRequest {
  path: string;
  name: string;
}

export interface QrRequest {
  path: string;
  name: string | null;
}

export interface FileDialogs {
  executable: ExecutableRequest | null;
  qr: QrRequest | null;
}

// True from the start of a drag-out until it ends, so that files dragged out
// of the window and dropped back in are known as ours.
export const selfDragRef: { current: boolean } = { current: false };

export type FileCommands = Pick<
  Commands,
  | "fileExists"
  | "openPath"
  | "revealInFolder"
  | "downloadFile"
  | "saveFileAs"
  | "openUrl"
  | "openImages"
  | "cancelReceive"
  | "setSendPaused"
  | "setReceivePaused"
  | "prepareFileShare"
>;

export interface FileActionDeps {
  commands: FileCommands;
  shell: Pick<ShellApi, "saveDialog" | "startNativeDrag">;
  toast: (text: string) => void;
  t: Translate;
  conversation: { handleRemoved: (id: string) => void };
  errorText: (err: unknown) => string;
  // The page URL of a local file (the asset route).
  fileUrl: (path: string) => string;
  // Told before a file or image is opened (the main shell's "Opening file").
  onOpening?: () => void;
  selfDrag?: { current: boolean };
  openWindow?: (url: string, target: string, features: string) => unknown;
  userAgent?: string;
  // Draws an image file into a PNG; the page's canvas unless a test gives one.
  encodePng?: (url: string, t: Translate) => Promise<Blob>;
  writeClipboardPng?: (png: Blob) => Promise<void>;
}

// The last component of a path, split at "\" or "/".
export function baseName(path: string | null | undefined): string {
  if (!path) return "";
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? "";
}

// The save dialog's default name and filter for `saveAs`.
export function saveAsDefaults(fileName: string | null | undefined): { name: string; extension: string | null } {
  const name = baseName(fileName) || "image.png";
  const dot = name.lastIndexOf(".");
  const extension = dot >= 0 && dot < name.length - 1 ? name.slice(dot + 1) : null;
  return { name, extension };
}

// Paths of the image files among the messages, each once, in message order.
export function imagePaths(messages: readonly ChatMessage[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const m of messages) {
    if (m.kind !== "file" || !m.filePath || fileKind(m.fileName ?? m.filePath) !== "image") continue;
    if (seen.has(m.filePath)) continue;
    seen.add(m.filePath);
    out.push(m.filePath);
  }
  return out;
}

class Failure extends Error {}

async function canvasPng(url: string, t: Translate): Promise<Blob> {
  const img = new Image();
  img.decoding = "async";
  img.src = url;
  await img.decode();
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Failure(t("status.canvasUnavailable"));
  ctx.drawImage(img, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Failure(t("status.imageConvertFailed"));
  return blob;
}

async function clipboardPng(png: Blob): Promise<void> {
  await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
}

export function createFileActions(deps: FileActionDeps) {
  const { commands, shell, toast, t, errorText } = deps;
  const selfDrag = deps.selfDrag ?? selfDragRef;
  const encode = deps.encodePng ?? canvasPng;
  const writePng = deps.writeClipboardPng ?? clipboardPng;
  const openWindow = deps.openWindow ?? ((url, target, features) => window.open(url, target, features));
  const fail = (err: unknown) => toast(errorText(err));
  const invalid = () => toast(t("status.fileInvalid"));

  let dialogs: FileDialogs = { executable: null, qr: null };
  const listeners = new Set<() => void>();
  const setDialogs = (patch: Partial<FileDialogs>) => {
    dialogs = { ...dialogs, ...patch };
    for (const l of listeners) l();
  };

  const openNow = async (path: string) => {
    deps.onOpening?.();
    try {
      await commands.openPath(path);
    } catch {
      invalid();
    }
  };

  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    getDialogs: () => dialogs,
    executableOpen: () => dialogs.executable,

    async openFile(path: string) {
      if (!(await commands.fileExists(path))) return invalid();
      const name = baseName(path);
      if (asksBeforeOpening(name)) return setDialogs({ executable: { path, name } });
      await openNow(path);
    },

    async resolveExecutableOpen(confirmed: boolean) {
      const request = dialogs.executable;
      setDialogs({ executable: null });
      if (confirmed && request) await openNow(request.path);
    },

    async openImage(path: string, all?: readonly string[]) {
      const paths = all && all.includes(path) ? [...all] : all && all.length ? [...all, path] : [path];
      deps.onOpening?.();
      try {
        await commands.openImages(paths, path);
      } catch (err) {
        fail(err);
      }
    },

    async revealFile(path: string) {
      try {
        if (!(await commands.fileExists(path))) return invalid();
        await commands.revealInFolder(path);
      } catch {
        invalid();
      }
    },

    async downloadFile(path: string) {
      if (!(await commands.fileExists(path))) return invalid();
      try {
        const saved = await commands.downloadFile(path);
        toast(t("status.savedToReceiveDir", { name: baseName(typeof saved === "string" ? saved : "") }));
      } catch (err) {
        fail(err);
      }
    },

    async saveAs(path: string, fileName?: string | null) {
      if (!(await commands.fileExists(path))) return invalid();
      const { name, extension } = saveAsDefaults(fileName);
      try {
        const target = await shell.saveDialog({
          title: t("status.saveAsTitle"),
          defaultPath: name,
          filters: extension ? [{ name: t("status.imageFileFilter"), extensions: [extension] }] : undefined,
        });
        if (!target) return;
        await commands.saveFileAs(path, target);
        toast(t("status.savedToPath"));
      } catch (err) {
        fail(err);
      }
    },

    async copyImage(path: string) {
      try {
        const png = await encode(deps.fileUrl(path), t);
        await writePng(png);
        toast(t("status.imageCopied"));
      } catch (err) {
        toast(t("status.copyImageFailed", { error: err instanceof Error ? err.message : errorText(err) }));
      }
    },

    async startNativeDrag(path: string) {
      selfDrag.current = true;
      try {
        await shell.startNativeDrag([path], () => {
          selfDrag.current = false;
        });
      } catch (err) {
        selfDrag.current = false;
        toast(t("status.nativeDragFailed", { error: errorText(err) }));
      }
    },

    // Ends a transfer in either direction; the message leaves the view at
    // once, before the core's removal arrives.
    async cancelReceive(id: string, peerId: string) {
      try {
        await commands.cancelReceive(id, peerId);
      } catch (err) {
        return fail(err);
      }
      deps.conversation.handleRemoved(id);
      deps.conversation.handleRemoved(`${id}-notice`);
      toast(t("status.receiveCanceled"));
    },

    async setSendPaused(id: string, paused: boolean) {
      try {
        await commands.setSendPaused(id, paused);
      } catch (err) {
        fail(err);
      }
    },

    async setReceivePaused(id: string, paused: boolean) {
      try {
        await commands.setReceivePaused(id, paused);
      } catch (err) {
        fail(err);
      }
    },

    // Only an absolute web address leaves the page, and only through the
    // desktop's browser: when the core cannot open it, nothing else does (a
    // window opened here would be this app's own browser, or its own server).
    async openUrl(raw: string) {
      const url = openableUrl(raw);
      if (!url) return;
      const ua = deps.userAgent ?? (typeof navigator === "undefined" ? "" : navigator.userAgent);
      if (/android/i.test(ua)) {
        openWindow(url, "_blank", "noopener,noreferrer");
        return;
      }
      await commands.openUrl(url).catch(() => {});
    },

    showQr(path: string, name: string | null) {
      setDialogs({ qr: { path, name } });
    },
    closeQr() {
      setDialogs({ qr: null });
    },
  };
}

export type FileActions = ReturnType<typeof createFileActions>;
