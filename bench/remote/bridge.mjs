// Commands and events of one instance through bench/transfer/bridge-relay.mjs,
// which runs inside the instance's namespace (the driver cannot reach the
// instance's 127.0.0.1 from the host namespace).

import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const relayScript = join(dirname(fileURLToPath(import.meta.url)), "..", "transfer", "bridge-relay.mjs");

export class Bridge {
  // `inst` as e2e/lib/instance.mjs starts it.
  constructor(inst) {
    this.inst = inst;
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    this.timings = new Map();
  }

  async open(events) {
    this.relay = this.inst.network.spawn(this.inst.host, process.execPath, [relayScript, String(this.inst.port), this.inst.token], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    this.relay.once("exit", (code) => {
      for (const { fail } of this.waiting.values()) fail(new Error(`bridge closed (${code})`));
      this.waiting.clear();
    });
    const opened = new Promise((ok) => (this.opened = ok));
    createInterface({ input: this.relay.stdout, crlfDelay: Infinity }).on("line", (line) => this.frame(line));
    await opened;
    for (const event of events) await this.call("plugin:event|listen", { event });
  }

  frame(line) {
    const f = JSON.parse(line);
    if (f.type === "open") this.opened();
    else if (f.type === "timing") this.timings.set(f.id, f.ms);
    else if (f.type === "result") {
      const w = this.waiting.get(f.id);
      if (!w) return;
      this.waiting.delete(f.id);
      if (f.ok) w.ok(f.value);
      else w.fail(new Error(`${w.cmd}: ${JSON.stringify(f.error)}`));
    } else if (f.type === "event") this.events.push({ event: f.event, payload: f.payload });
  }

  call(cmd, args = {}) {
    return this.send(this.next++, cmd, args, false);
  }

  // The answer and the milliseconds from the call to its answer parsed, as
  // the bridge client in the namespace saw them.
  async timedCall(cmd, args = {}) {
    const id = this.next++;
    const value = await this.send(id, cmd, args, true);
    const ms = this.timings.get(id);
    this.timings.delete(id);
    return { value, ms };
  }

  send(id, cmd, args, timed) {
    return new Promise((ok, fail) => {
      this.waiting.set(id, { ok, fail, cmd });
      this.relay.stdin.write(JSON.stringify({ id, cmd, args, timed }) + "\n");
    });
  }

  // Payloads of the "lan-event" events of `kind` heard so far.
  heard(kind) {
    return this.events.filter((e) => e.event === "lan-event" && e.payload.event === kind).map((e) => e.payload.payload);
  }

  close() {
    if (this.relay && this.relay.exitCode === null) this.relay.stdin.end();
  }
}
