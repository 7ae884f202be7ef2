// The shadow devices for the main shell: the store made once, its list read
// for every render. `onDeleted` is read once: pass a stable function.

import { useCallback, useState, useSyncExternalStore } from "react";
import { useBridge } from "../bridge/context";
import { t } from "../lib/i18nReact";
import { cryptoIndex } from "../lib/randomName";
import { pageStorage } from "../lib/storage";
import { shadowSenderName } from "./shadow";
import { createShadowStore } from "./shadowStore";

const pick = cryptoIndex(globalThis.crypto);

export function useShadowStore(onDeleted?: (id: string) => void) {
  const { commands } = useBridge();
  const [devices] = useState(() => createShadowStore({ storage: pageStorage(), commands, t, now: () => Date.now(), pick, onDeleted }));
  const shadowPeers = useSyncExternalStore(devices.subscribe, devices.get);
  // A new function with every list, so the views that name devices redraw.
  const shadowName = useCallback((id: string, aliases: Record<string, string>) => shadowSenderName(shadowPeers, id, aliases, t), [shadowPeers]);
  return {
    devices,
    shadowPeers,
    shadowName,
    createShadowDevice: devices.createShadowDevice,
    deleteShadowDevice: devices.deleteShadowDevice,
    reorderShadowDevice: devices.reorderShadowDevice,
    toggleShadowPin: devices.toggleShadowPin,
  };
}
