// Transfer speed of one card: an exponentially smoothed rate of the progress
// readings, dropped to 0 when the readings stall.

export const STALL_MS = 2_500;
export const CHECK_MS = 500;

export class SpeedEstimator {
  private last: { time: number; bytes: number } | null = null;
  private value = 0;

  get speed(): number {
    return this.value;
  }

  // A progress reading at `now` (a monotonic clock, ms).
  sample(now: number, bytes: number): number {
    const prev = this.last;
    this.last = { time: now, bytes };
    if (!prev || bytes <= prev.bytes) return this.value;
    const dt = (now - prev.time) / 1000;
    if (dt <= 0) return this.value;
    const rate = (bytes - prev.bytes) / dt;
    this.value = this.value === 0 ? rate : 0.6 * this.value + 0.4 * rate;
    return this.value;
  }

  // The periodic check: a reading older than the stall time means no
  // movement. The reading itself stays, so the next rate is measured from it.
  check(now: number): number {
    if (this.last && now - this.last.time > STALL_MS) this.value = 0;
    return this.value;
  }

  reset(): void {
    this.last = null;
    this.value = 0;
  }
}
