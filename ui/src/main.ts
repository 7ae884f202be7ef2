// A small status page over the bridge: the configuration and the latest LAN
// events. The full front end replaces it; the transport stays.
import "./style.css";
import { bridgeUrl, createTransport } from "./bridge/transport";

const MAX_EVENTS = 5;

// The token has done its work once the page is loaded (the cookie carries it
// from now on); keep it out of history, bookmarks and screenshots.
function dropTokenFromAddress() {
  const url = new URL(window.location.href);
  if (!url.searchParams.has("token")) return;
  url.searchParams.delete("token");
  window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
}

function byId(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id}`);
  return el;
}

function errorText(err: unknown): string {
  return typeof err === "string" ? err : JSON.stringify(err);
}

const url = bridgeUrl(window.location);
dropTokenFromAddress();

const stateEl = byId("bridge-state");
const configEl = byId("config");
const configErrorEl = byId("config-error");
const eventsEl = byId("lan-events");

const bridge = createTransport({
  url,
  connect: (u) => new WebSocket(u),
  onState: (state) => {
    stateEl.textContent = state;
    stateEl.dataset.state = state;
  },
});

bridge.listen("lan-event", (payload) => {
  const item = document.createElement("li");
  // Peer content: text only, never markup.
  item.textContent = JSON.stringify(payload);
  eventsEl.prepend(item);
  while (eventsEl.children.length > MAX_EVENTS) eventsEl.lastElementChild?.remove();
});

bridge.call("get_config").then(
  (config) => {
    configEl.textContent = JSON.stringify(config, null, 2);
    configEl.dataset.loaded = "true";
  },
  (err: unknown) => {
    configErrorEl.textContent = errorText(err);
    configErrorEl.hidden = false;
  },
);
