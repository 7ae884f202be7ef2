import { describe, expect, it } from "vitest";
import { createShellApi } from "./shellApi";
import { recordingInvoke } from "../test/helpers";

function shell(answer: unknown) {
  const { calls, invoke } = recordingInvoke(() => Promise.resolve(answer));
  return { api: createShellApi(invoke), calls };
}

describe("shell wrappers", () => {
  it("opens a folder dialog with its options and gives the path", async () => {
    const { api, calls } = shell("/home/u/in");
    expect(await api.openDialog({ directory: true, multiple: false, title: "Pick" })).toBe("/home/u/in");
    expect(calls).toEqual([{ cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false, title: "Pick" } } }]);
  });

  it.each([
    ["dismissed", null, false, null],
    ["empty text", "", false, null],
    ["a list for one", ["/a", "/b"], false, "/a"],
    ["dismissed multiple", null, true, []],
    ["multiple", ["/a", 3, "/b"], true, ["/a", "/b"]],
  ])("open dialog answer: %s", async (_n, answer, multiple, expected) => {
    const { api } = shell(answer);
    expect(await api.openDialog({ multiple })).toEqual(expected);
  });

  it("asks a warning with OK and Cancel and is true only for OK", async () => {
    const yes = shell(true);
    expect(await yes.api.confirm("Sure?", "Title")).toBe(true);
    expect(yes.calls[0]).toEqual({
      cmd: "plugin:dialog|message",
      args: { message: "Sure?", title: "Title", kind: "warning", buttons: "okCancel" },
    });
    expect(await shell(false).api.confirm("Sure?")).toBe(false);
    expect(await shell(null).api.confirm("Sure?")).toBe(false);
  });

  it("drags one path as a list, in copy mode, and reports the end", async () => {
    const { api, calls } = shell({ result: "dropped" });
    let ended: unknown = null;
    await api.startNativeDrag("/f.txt", (r) => (ended = r));
    expect(calls[0]).toEqual({ cmd: "plugin:drag|start_drag", args: { item: ["/f.txt"], icon: "", mode: "copy" } });
    expect(ended).toEqual({ result: "dropped" });
  });

  it("names the window operations by the shell's commands", async () => {
    const { api, calls } = shell(null);
    await api.window.setSize({ width: 1200, height: 800 });
    await api.window.setAlwaysOnTop(true);
    await api.window.show();
    expect(calls).toEqual([
      { cmd: "plugin:window|set_size", args: { width: 1200, height: 800 } },
      { cmd: "plugin:window|set_always_on_top", args: { value: true } },
      { cmd: "plugin:window|show", args: {} },
    ]);
  });
});
