// The owner's attention sequence for an incoming access request: the sound,
// the desktop's attention request and, with the access alert on, the window
// shown on top and shaken sideways unless it is maximised.

export const SHAKE_OFFSETS = [0, -8, 8, -6, 6, -3, 3, 0] as const;
export const SHAKE_STEP_MS = 35;

export interface AttentionWindow {
  requestUserAttention: (value: "critical" | null) => Promise<unknown>;
  show: () => Promise<unknown>;
  unminimize: () => Promise<unknown>;
  setFocus: () => Promise<unknown>;
  isMaximized: () => Promise<unknown>;
  outerPosition: () => Promise<unknown>;
  setPosition: (x: number, y: number) => Promise<unknown>;
}

export interface AttentionDeps {
  win: AttentionWindow;
  // Keeps the window on top through the shared pin state.
  holdOnTop: () => Promise<unknown>;
  soundOn: () => boolean;
  alertOn: () => boolean;
  playSound: () => void;
  sleep: (ms: number) => Promise<void>;
}

function point(v: unknown): { x: number; y: number } | null {
  if (typeof v !== "object" || v === null) return null;
  const { x, y } = v as { x?: unknown; y?: unknown };
  return typeof x === "number" && typeof y === "number" ? { x, y } : null;
}

export async function runAttention(deps: AttentionDeps): Promise<void> {
  const { win } = deps;
  if (deps.soundOn()) deps.playSound();
  await win.requestUserAttention("critical").catch(() => {});
  if (!deps.alertOn()) return;
  // Any failure of the window steps ends the sequence quietly.
  try {
    await win.show();
    await win.unminimize();
    await win.setFocus();
    await deps.holdOnTop();
    if ((await win.isMaximized()) === true) return;
    const at = point(await win.outerPosition());
    if (!at) return;
    for (const dx of SHAKE_OFFSETS) {
      await win.setPosition(at.x + dx, at.y);
      await deps.sleep(SHAKE_STEP_MS);
    }
  } catch {
    // nothing to undo
  }
}
