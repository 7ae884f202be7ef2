import { describe, expect, it } from "vitest";
import { testMessage } from "../test/testMessage";
import { groupFavoriteFiles } from "./fileGroups";

const file = (id: string, fields: Parameters<typeof testMessage>[0] = {}) => testMessage({ id, kind: "file", fileName: `${id}.bin`, ...fields });

describe("favourite file groups", () => {
  it.each([
    ["one batch stays one group", [file("a", { batchId: "x" }), file("b", { batchId: "x" }), file("c", { batchId: "y" })], [["a", "b"], ["c"]]],
    [
      "loose files within 30 s and the same direction group",
      [file("a", { ts: 0 }), file("b", { ts: 30_000 }), file("c", { ts: 60_001 }), file("d", { ts: 60_002, direction: "out" })],
      [["a", "b"], ["c"], ["d"]],
    ],
    ["a batch file never joins a loose one", [file("a", { ts: 1 }), file("b", { ts: 2, batchId: "x" }), file("c", { ts: 3 })], [["a"], ["b"], ["c"]]],
  ])("%s", (_, files, want) => expect(groupFavoriteFiles(files).map((g) => g.map((m) => m.id))).toEqual(want));
});
