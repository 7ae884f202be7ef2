// The live parts of a transfer card: its speed and its elapsed time. Each runs
// one 500 ms timer while the card is active and none otherwise.

import { useEffect, useRef, useState } from "react";
import { CHECK_MS, SpeedEstimator } from "./speed";

const now = () => performance.now();

export function useTransferSpeed(active: boolean, transferred: number): number {
  const [estimator] = useState(() => new SpeedEstimator());
  const [speed, setSpeed] = useState(0);
  // A stretch that ends leaves no speed for the next one to show first.
  const [wasActive, setWasActive] = useState(active);
  if (wasActive !== active) {
    setWasActive(active);
    if (!active) setSpeed(0);
  }

  useEffect(() => {
    if (!active) {
      estimator.reset();
      return;
    }
    const sampled = estimator.sample(now(), transferred);
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the clock is read when the count changes, not during render
    setSpeed(sampled);
  }, [estimator, active, transferred]);

  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setSpeed(estimator.check(now())), CHECK_MS);
    return () => clearInterval(timer);
  }, [estimator, active]);

  return active ? speed : 0;
}

// Milliseconds this card has seen the transfer active, over all its stretches.
export function useElapsedCounter(active: boolean): number {
  const start = useRef(0);
  const total = useRef(0);
  const [shown, setShown] = useState(0);

  useEffect(() => {
    if (!active) return;
    if (start.current === 0) start.current = now();
    const tick = () => setShown(total.current + (now() - start.current));
    const timer = setInterval(tick, CHECK_MS);
    return () => {
      clearInterval(timer);
      total.current += now() - start.current;
      start.current = 0;
      setShown(total.current);
    };
  }, [active]);

  return shown;
}
