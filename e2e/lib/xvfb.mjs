// An X server of the test's own. Xvfb speaks only over its socket in
// /tmp/.X11-unix (no TCP), which the namespaces share; it keeps what was
// drawn on it when the drawing client leaves (-noreset).

import { spawn } from "node:child_process";

// Resolves with { child, display } once Xvfb names its display.
export function startXvfb({ width = 1280, height = 800 } = {}) {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (c) => {
      text += c;
      if (text.includes("\n")) resolve({ child, display: `:${text.trim()}` });
    });
    child.once("exit", () => reject(new Error("Xvfb ended before it gave a display")));
  });
}
