// The sending state of the main window, made once; what it reads of the
// root state and the shadow store is looked up at call time.

import { useState, useSyncExternalStore } from "react";
import type { Commands } from "../../bridge/commands";
import type { ChatMessage } from "../../bridge/types";
import { t } from "../../lib/i18nReact";
import { cryptoIndex } from "../../lib/randomName";
import { isShadowId } from "../../sidebar/shadow";
import type { ShadowDevices } from "../../sidebar/shadowStore";
import { errorText } from "../../lib/format";
import type { Root } from "../../shell/state/root";
import { createSending, type Sending } from "./sending";

const pick = cryptoIndex(globalThis.crypto);

export function useSending(root: Root, shadow: ShadowDevices, commands: Commands): Sending {
  const [sending] = useState(() =>
    createSending({
      commands,
      t,
      toast: root.showToast,
      errorText,
      now: () => Date.now(),
      pick,
      activePeerId: () => root.conversation.get().activePeerId,
      upsertMessage: (m) => root.conversation.upsertMessage(m),
      upsertSnapshots: (list) => root.conversation.upsertSnapshots(list),
      lastMessage: (id) => {
        const list = root.conversation.get().byPeer[id];
        return list && list.length ? list[list.length - 1] : undefined;
      },
      onlineName: root.devices.onlineName,
      trustLevelOf: (id) => root.trust.trustLevelOf(id),
      setTrustedPeers: (list) => root.trust.setTrustedPeers(list),
      isShadow: isShadowId,
      shadowName: (id) => shadow.shadowName(id, root.devices.get().aliases),
      appendShadowMessage: (m: ChatMessage) => {
        shadow.appendShadowMessage(m);
        root.conversation.upsertMessage(m);
      },
    }),
  );
  return sending;
}

export function useFileSendConfirm(sending: Sending) {
  return useSyncExternalStore(sending.subscribe, sending.fileSendConfirm);
}
