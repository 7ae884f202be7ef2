// Thin wrappers of the shell's own commands: window operations, the native
// dialogs and the drag-out of files. They travel the same bridge as the core's
// commands, under the shell's names.

import type { Invoke } from "./commands";
import type { FileFilter } from "./types";

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  title?: string;
  filters?: FileFilter[];
}

export interface PhysicalSize {
  width: number;
  height: number;
}

function pathOrNull(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

export function createShellApi(invoke: Invoke) {
  const win = <T = null>(op: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${op}`, args);

  return {
    window: {
      show: () => win("show"),
      setFocus: () => win("set_focus"),
      minimize: () => win("minimize"),
      unminimize: () => win("unminimize"),
      close: () => win("close"),
      setSize: (size: PhysicalSize) => win("set_size", { width: size.width, height: size.height }),
      innerSize: () => win<PhysicalSize>("inner_size"),
      isAlwaysOnTop: () => win<boolean>("is_always_on_top"),
      setAlwaysOnTop: (value: boolean) => win("set_always_on_top", { value }),
      isMaximized: () => win<boolean>("is_maximized"),
      outerPosition: () => win<{ x: number; y: number }>("outer_position"),
      setPosition: (x: number, y: number) => win("set_position", { x, y }),
      startDragging: () => win("start_dragging"),
      toggleMaximize: () => win("internal_toggle_maximize"),
      requestUserAttention: (value: "critical" | "informational" | null) =>
        win("request_user_attention", { value }),
    },

    // Start with the system.
    autostart: {
      isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled", {}),
      enable: () => invoke<null>("plugin:autostart|enable", {}),
      disable: () => invoke<null>("plugin:autostart|disable", {}),
    },

    // Whether the shell can show a dialog at all; a shell that does not know
    // the question is taken to have them.
    async dialogsAvailable(): Promise<boolean> {
      try {
        return (await invoke<unknown>("plugin:dialog|available")) !== false;
      } catch {
        return true;
      }
    },

    // A path, or null when the user dismissed the dialog. With `multiple` the
    // answer is a list (empty when dismissed).
    async openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
      const answer = await invoke<unknown>("plugin:dialog|open", { options });
      if (options.multiple) {
        if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string" && p !== "");
        const one = pathOrNull(answer);
        return one ? [one] : [];
      }
      if (Array.isArray(answer)) return pathOrNull(answer[0]);
      return pathOrNull(answer);
    },

    async saveDialog(options: SaveDialogOptions): Promise<string | null> {
      return pathOrNull(await invoke<unknown>("plugin:dialog|save", { options }));
    },

    // True only when the user chose OK.
    async confirm(message: string, title?: string): Promise<boolean> {
      const args: Record<string, unknown> = { message, kind: "warning", buttons: "okCancel" };
      if (title !== undefined) args.title = title;
      const answer = await invoke<unknown>("plugin:dialog|message", args);
      return answer === true || answer === "Ok" || answer === "OK";
    },

    // Drags local files out of the window; `onEnd` gets the drag's result.
    async startNativeDrag(paths: string | string[], onEnd?: (result: unknown) => void): Promise<void> {
      const item = typeof paths === "string" ? [paths] : paths;
      const result = await invoke<unknown>("plugin:drag|start_drag", { item, icon: "", mode: "copy" });
      onEnd?.(result);
    },
  };
}

export type ShellApi = ReturnType<typeof createShellApi>;
