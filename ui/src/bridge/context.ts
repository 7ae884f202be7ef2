// The bridge as the views' containers get it: handed down once from the
// page's start, so nothing below imports the page's transport.

import { createContext, useContext } from "react";
import type { Commands } from "./commands";
import type { ConnectionWatch } from "./connection";
import type { ShellApi } from "./shellApi";
import type { Subscriptions } from "./subscriptions";

export interface Bridge {
  commands: Commands;
  shell: ShellApi;
  subscriptions: Subscriptions;
  // Whether the page still reaches its core; absent: it always does.
  connection?: ConnectionWatch;
}

export const BridgeContext = createContext<Bridge | null>(null);

export function useBridge(): Bridge {
  const bridge = useContext(BridgeContext);
  if (!bridge) throw new Error("the bridge is not provided");
  return bridge;
}
