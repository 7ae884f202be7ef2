import { expect, it } from "vitest";
import { localTextMessage } from "./localMessage";

it("a local text message is an outgoing, finished record with a shadow id", () => {
  let i = 0;
  const m = localTextMessage("shadow-a", "Notes", "hi", false, 1_700_000_000_000, () => i++ % 36);
  expect(m).toMatchObject({ peerId: "shadow-a", peerName: "Notes", direction: "out", kind: "text", text: "hi", status: "done", rich: false });
  expect(m.id).toBe(`shadow-msg-${(1_700_000_000_000).toString(36)}-01234`);
  expect(m.ts).toBe(m.seq);
});
