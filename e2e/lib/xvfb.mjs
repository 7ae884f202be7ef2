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

// Fills rectangles on the root window of `display`, in order: `rects` holds
// [rgb, x, y, width, height]. A small X client (Python's ctypes over Xlib)
// draws them and leaves; resolves once it has.
export function fillRoot(display, rects) {
  const script = `
import ctypes, json, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateGC.restype = ctypes.c_void_p
x.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 2
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
if not d: sys.exit(1)
root = x.XDefaultRootWindow(d)
gc = x.XCreateGC(d, root, 0, None)
for rgb, rx, ry, rw, rh in json.load(sys.stdin):
    x.XSetForeground(d, gc, rgb)
    x.XFillRectangle(d, root, gc, rx, ry, rw, rh)
x.XSync(d, 0)
`;
  const child = spawn("python3", ["-c", script], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "inherit", "inherit"] });
  child.stdin.end(JSON.stringify(rects));
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`drawing on ${display} failed (${code})`))));
  });
}
