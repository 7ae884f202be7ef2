// The page's one bridge: the transport to the core, the command facade, the
// shell's wrappers and the event subscriptions built on it.

import { createCommands, type Invoke } from "./commands";
import { createConnectionWatch } from "./connection";
import { createShellApi } from "./shellApi";
import { createSubscriptions } from "./subscriptions";
import { bridgeUrl, createTransport, windowLabel, type Transport } from "./transport";

// The token has done its work once the page is loaded (the cookie carries it
// from now on); keep it out of history, bookmarks and screenshots.
function dropTokenFromAddress() {
  const url = new URL(window.location.href);
  if (!url.searchParams.has("token")) return;
  url.searchParams.delete("token");
  window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
}

// Any request of this origin does: the server checks the cookie first.
const probe = () =>
  fetch("/bridge", { cache: "no-store", credentials: "same-origin" }).then(
    (r) => r.status,
    () => null,
  );

export const connection = createConnectionWatch({
  probe,
  reload: () => window.location.reload(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
});

let transport: Transport | null = null;

function bridge(): Transport {
  if (!transport) {
    const url = bridgeUrl(window.location);
    dropTokenFromAddress();
    transport = createTransport({ url, connect: (u) => new WebSocket(u), onState: connection.transportState });
  }
  return transport;
}

// The window's label, from the shell's window metadata (the page address).
export function currentWindowLabel(): string {
  try {
    return windowLabel(window.location.search);
  } catch {
    return "main";
  }
}

export const invoke: Invoke = (cmd, args) => bridge().call(cmd, args);

export const commands = createCommands(invoke);
export const shell = createShellApi(invoke);
export const subscriptions = createSubscriptions((name, fn) =>
  Promise.resolve(bridge().listen(name, (payload, event) => fn({ event, payload }))),
);

export function startBridge() {
  bridge();
}
