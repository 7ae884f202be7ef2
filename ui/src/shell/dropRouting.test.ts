// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createDropRouting, inComposerZone, NO_DRAG, targetAt, toWindowPoint, type DragState, type PointTarget } from "./dropRouting";

const GEOMETRY = { devicePixelRatio: 2, screenX: 100, screenY: 50, innerHeight: 740 };
// Window points: the sidebar row of "dev-b" at y 100, the message area at
// y 300, the composer zone from y 460 down.
const screen = (x: number, y: number) => ({ x: (x + GEOMETRY.screenX) * 2, y: (y + GEOMETRY.screenY) * 2 });
const ON_ROW = screen(50, 100);
const ON_MESSAGES = screen(600, 300);
const ON_COMPOSER = screen(600, 700);

function setup({ open = "dev-a" as string | null, selfDrag = false } = {}) {
  const log: string[] = [];
  const states: DragState[] = [];
  const flag = { current: selfDrag };
  const routing = createDropRouting({
    openPeerId: () => open,
    sendFilesTo: (id, paths) => log.push(`send ${id} ${paths.join(",")}`),
    requestDrop: (id, paths) => log.push(`pending ${id} ${paths.join(",")}`),
    openChatFirst: () => log.push("open a chat first"),
    geometry: () => GEOMETRY,
    targetAt: (pt): PointTarget =>
      pt.x < 300 && pt.y < 200 ? { peerId: "dev-b", section: "online", inSidebar: true } : { peerId: null, section: null, inSidebar: pt.x < 300 },
    selfDrag: flag,
    onState: (s) => states.push(s),
  });
  return { routing, log, states, flag };
}

describe("drop routing", () => {
  it("turns physical screen pixels into window points and finds the composer zone", () => {
    expect(toWindowPoint({ x: 1400, y: 1500 }, GEOMETRY)).toEqual({ x: 600, y: 700 });
    expect(toWindowPoint({ x: 10, y: 20 }, { devicePixelRatio: 0, screenX: Number.NaN, screenY: 0, innerHeight: 1 })).toEqual({ x: 10, y: 20 });
    expect(inComposerZone({ x: 0, y: 460 }, GEOMETRY)).toBe(true);
    expect(inComposerZone({ x: 0, y: 459 }, GEOMETRY)).toBe(false);
  });

  it.each([
    ["on the message area of an open chat: sent at once", {}, ON_MESSAGES, "send dev-a /f"],
    ["on the composer zone: pending", {}, ON_COMPOSER, "pending dev-a /f"],
    ["on a device row while another chat is open: to that device", {}, ON_ROW, "send dev-b /f"],
    ["on a device row with no chat open", { open: null }, ON_ROW, "send dev-b /f"],
    ["anywhere else with no chat open", { open: null }, ON_COMPOSER, "open a chat first"],
    ["own files back on the message area: nothing", { selfDrag: true }, ON_MESSAGES, null],
    ["own files back on the composer zone: pending", { selfDrag: true }, ON_COMPOSER, "pending dev-a /f"],
    ["own files back on the composer, no chat open", { selfDrag: true, open: null }, ON_COMPOSER, "open a chat first"],
  ])("%s", (_, opts, at, want) => {
    const { routing, log } = setup(opts);
    routing.handleDrop(["/f"], at);
    expect(log).toEqual(want ? [want] : []);
  });

  it("sends to the device of the last drag-over even when the drop point has none", () => {
    const { routing, log, states } = setup();
    routing.handleDragOver(ON_ROW);
    expect(states.at(-1)).toEqual({ dragOverComposer: false, dragOverPeerId: "dev-b", dragOverSection: "online", dragOverSidebar: true });
    routing.handleDrop(["/f"], ON_COMPOSER);
    expect(log).toEqual(["send dev-b /f"]);
    expect(states.at(-1)).toEqual(NO_DRAG);

    // A drag-over off the rows forgets the device.
    routing.handleDragOver(ON_ROW);
    routing.handleDragOver(ON_COMPOSER);
    expect(states.at(-1)?.dragOverComposer).toBe(true);
    routing.handleDrop(["/g"], ON_COMPOSER);
    expect(log.at(-1)).toBe("pending dev-a /g");
  });

  it("forgets the remembered device on reset and the self-drag at the drag's end", () => {
    const { routing, log, flag } = setup({ selfDrag: true });
    routing.handleDragOver(ON_ROW);
    routing.resetDragState();
    routing.handleNativeDragEnd();
    expect(flag.current).toBe(false);
    routing.handleDrop(["/f"], ON_MESSAGES);
    expect(log).toEqual(["send dev-a /f"]);
  });

  it("finds the device, the section and the sidebar under a point", () => {
    document.body.innerHTML =
      '<aside class="sidebar"><section data-drag-section="online"><div data-drop-peer-id="p1"><span id="in">x</span></div></section></aside><main id="out"></main>';
    const at = (id: string) => ({ ...document, elementFromPoint: () => document.getElementById(id) }) as unknown as Document;
    expect(targetAt(at("in"), { x: 1, y: 1 })).toEqual({ peerId: "p1", section: "online", inSidebar: true });
    expect(targetAt(at("out"), { x: 1, y: 1 })).toEqual({ peerId: null, section: null, inSidebar: false });
  });
});
