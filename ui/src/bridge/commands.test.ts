import { describe, expect, it } from "vitest";
import { createCommands, type Commands } from "./commands";
import { recordingInvoke } from "../test/helpers";

function recorder(answer?: (cmd: string) => Promise<unknown>) {
  const { calls, invoke } = recordingInvoke(answer);
  return { calls, commands: createCommands(invoke) };
}

describe("command facade", () => {
  // Each call with the command it must name and exactly the keys it must send,
  // including what is filled in for arguments left out.
  const cases: [string, (c: Commands) => unknown, string, Record<string, unknown>][] = [
    ["startApp", (c) => c.startApp("Kelvo", null), "start_app", { nickname: "Kelvo", downloadDir: null }],
    ["setDownloadDir", (c) => c.setDownloadDir("/d"), "set_download_dir", { path: "/d" }],
    ["setTrustLevel", (c) => c.setTrustLevel("p", "N", 1), "set_trust_level", { peerId: "p", nickname: "N", level: 1 }],
    ["startTrustPairing", (c) => c.startTrustPairing("p"), "start_trust_pairing", { peerId: "p" }],
    ["cancelTrustPairing", (c) => c.cancelTrustPairing("r"), "cancel_trust_pairing", { requestId: "r" }],
    [
      "respondTrustRequest",
      (c) => c.respondTrustRequest("r", "1234", true),
      "respond_trust_request",
      { requestId: "r", code: "1234", accept: true },
    ],
    ["ensurePeerFolder", (c) => c.ensurePeerFolder("p", "n"), "ensure_peer_folder", { peerId: "p", name: "n" }],
    ["getHistoryPage", (c) => c.getHistoryPage("p", null, 30), "get_history_page", { peerId: "p", beforeId: null, limit: 30 }],
    ["sendText without rich", (c) => c.sendText("p", "hi"), "send_text", { peerId: "p", text: "hi", rich: false }],
    ["deleteMessages", (c) => c.deleteMessages(["a"], "p", true), "delete_messages", { ids: ["a"], peerId: "p", recall: true }],
    ["clearMessages", (c) => c.clearMessages("p", true), "clear_messages", { peerId: "p", keepFavorite: true }],
    [
      "createNote without source message",
      (c) => c.createNote("T", "C", "blue", "manual"),
      "create_note",
      { title: "T", content: "C", color: "blue", source: "manual", sourceMessageId: null, sourceName: null },
    ],
    ["updateNote without colour", (c) => c.updateNote("i", "T", "C"), "update_note", { id: "i", title: "T", content: "C", color: null }],
    ["openImages", (c) => c.openImages(["/a"], "/a"), "open_images", { paths: ["/a"], start: "/a" }],
    ["listRemoteAccess without enter", (c) => c.listRemoteAccess("p", "/"), "list_remote_access", { peerId: "p", path: "/", enter: false }],
    [
      "downloadRemoteAccessFile defaults",
      (c) => c.downloadRemoteAccessFile("p", "/f"),
      "download_remote_access_file",
      { peerId: "p", path: "/f", name: null, open: false },
    ],
    ["startRemoteDownload default name", (c) => c.startRemoteDownload("p", "/f"), "start_remote_download", { peerId: "p", path: "/f", name: null }],
    ["listLocalFolders default path", (c) => c.listLocalFolders(), "list_local_folders", { path: null }],
    ["respondRemoteAccess", (c) => c.respondRemoteAccess("r", true, ["/x"]), "respond_remote_access", { requestId: "r", approved: true, roots: ["/x"] }],
    ["finishScreenshot", (c) => c.finishScreenshot({ x: 1, y: 2, width: 3, height: 4 }), "finish_screenshot", { rect: { x: 1, y: 2, width: 3, height: 4 } }],
    ["i18nSetLang", (c) => c.i18nSetLang("zh-CN"), "i18n_set_lang", { lang: "zh-CN" }],
    ["importData", (c) => c.importData("/b", null, "merge", {}), "import_data", { path: "/b", password: null, mode: "merge", localStorage: {} }],
    ["readTextPreview", (c) => c.readTextPreview("/t", 10), "read_text_preview", { path: "/t", maxBytes: 10 }],
    ["getPeers without arguments", (c) => c.getPeers(), "get_peers", {}],
  ];

  it.each(cases)("%s", async (_name, call, cmd, args) => {
    const { calls, commands } = recorder();
    await call(commands);
    expect(calls).toEqual([{ cmd, args }]);
  });

  it("shares one outstanding get_config among its callers, then asks again", async () => {
    let resolve!: (v: unknown) => void;
    let n = 0;
    const { calls, commands } = recorder(() => {
      n += 1;
      return new Promise((r) => (resolve = r));
    });
    const three = [commands.getConfig(), commands.getConfig(), commands.getConfig()];
    expect(calls).toHaveLength(1);
    resolve({ nickname: "A" });
    const results = await Promise.all(three);
    expect(results).toEqual([{ nickname: "A" }, { nickname: "A" }, { nickname: "A" }]);
    const again = commands.getConfig();
    expect(calls).toHaveLength(2);
    resolve({ nickname: "B" });
    expect(await again).toEqual({ nickname: "B" });
    expect(n).toBe(2);
  });

  it("starts a new get_config after a failed one", async () => {
    let fail = true;
    const { calls, commands } = recorder(() => (fail ? Promise.reject("down") : Promise.resolve({ ok: 1 })));
    await expect(commands.getConfig()).rejects.toBe("down");
    fail = false;
    expect(await commands.getConfig()).toEqual({ ok: 1 });
    expect(calls).toHaveLength(2);
  });

  it("counts any failure of file_exists as a missing file", async () => {
    const { commands } = recorder((cmd) => (cmd === "file_exists" ? Promise.reject("denied") : Promise.resolve(null)));
    expect(await commands.fileExists("/x")).toBe(false);
    const ok = recorder(() => Promise.resolve(true));
    expect(await ok.commands.fileExists("/x")).toBe(true);
  });

  it("passes the core's error text through unchanged", async () => {
    const { commands } = recorder(() => Promise.reject("Nickname cannot be empty"));
    await expect(commands.startApp("", null)).rejects.toBe("Nickname cannot be empty");
  });
});
