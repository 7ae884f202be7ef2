// When an incoming message plays the arrival sound, and the sound itself.

import type { ChatMessage } from "./types";

// A batch is remembered this long, so a batch seen again much later counts
// as a new arrival.
export const BATCH_SOUND_MEMORY_MS = 600_000;
// Un-batched files from one device closer than this share one sound.
export const UNBATCHED_SOUND_GAP_MS = 1_500;
// Messages remembered as already announced; a transfer may report its message
// long after it began, so this is bounded by count, not by time.
export const ANNOUNCED_MESSAGES_KEPT = 10_000;

export function createArrivalRules(now: () => number) {
  const batches = new Map<string, number>();
  const peers = new Map<string, number>();
  // The core reports one message several times (status changes, progress);
  // only its first report may sound.
  const seen = new Set<string>();

  function forget(map: Map<string, number>, t: number) {
    for (const [k, at] of map) if (t - at > BATCH_SOUND_MEMORY_MS) map.delete(k);
  }

  // Whether this "chat-message" plays the sound; records what it must.
  function shouldPlay(msg: Pick<ChatMessage, "id" | "direction" | "kind" | "batchId" | "peerId">): boolean {
    if (msg.direction !== "in") return false;
    const t = now();
    if (typeof msg.id === "string" && msg.id !== "") {
      if (seen.has(msg.id)) return false;
      seen.add(msg.id);
      if (seen.size > ANNOUNCED_MESSAGES_KEPT) seen.delete(seen.values().next().value as string);
    }
    if (msg.kind !== "file") return true;
    if (msg.batchId) {
      forget(batches, t);
      if (batches.has(msg.batchId)) return false;
      batches.set(msg.batchId, t);
      return true;
    }
    const last = peers.get(msg.peerId) ?? 0;
    if (t - last > UNBATCHED_SOUND_GAP_MS) {
      peers.set(msg.peerId, t);
      return true;
    }
    return false;
  }

  return { shouldPlay };
}

// The parts of the audio API the sound uses.
export interface ToneContext {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  createOscillator(): {
    type: string;
    frequency: { value: number };
    connect(node: unknown): unknown;
    start(at: number): void;
    stop(at: number): void;
  };
  createGain(): {
    gain: {
      setValueAtTime(v: number, at: number): unknown;
      exponentialRampToValueAtTime(v: number, at: number): unknown;
    };
    connect(node: unknown): unknown;
  };
}

// Two rising sine tones; nothing at all while the sound preference is off.
export function createArrivalSound(enabled: () => boolean, makeContext: () => ToneContext | null) {
  let ctx: ToneContext | null = null;

  function tone(c: ToneContext, freq: number, start: number) {
    const osc = c.createOscillator();
    const gain = c.createGain();
    osc.type = "sine";
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(0.12, start + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.24);
    osc.connect(gain);
    gain.connect(c.destination);
    osc.start(start);
    osc.stop(start + 0.26);
  }

  return function play() {
    try {
      if (!enabled()) return;
      if (!ctx) ctx = makeContext();
      if (!ctx) return;
      if (ctx.state === "suspended") ctx.resume().catch(() => {});
      const t = ctx.currentTime;
      tone(ctx, 880, t);
      tone(ctx, 1174.66, t + 0.12);
    } catch {
      // No sound is better than a broken page.
    }
  };
}
