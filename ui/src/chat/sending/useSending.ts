// The sending state of the main window, made once; what it reads of the
// root state and the shadow store is looked up at call time.

import { useMemo, useRef, useSyncExternalStore } from "react";
import { commands } from "../../bridge/api";
import type { ChatMessage } from "../../bridge/types";
import { t } from "../../lib/i18nReact";
import { cryptoIndex } from "../../lib/randomName";
import { isShadowId } from "../../sidebar/shadow";
import type { ShadowStore } from "../../sidebar/useShadowStore";
import type { RootState } from "../../shell/useRootState";
import { errorText } from "../../shell/useRootState";
import { createSending, type Sending } from "./sending";

const pick = cryptoIndex(globalThis.crypto);

export function useSending(root: RootState, shadow: ShadowStore): Sending {
  const rootRef = useRef(root);
  rootRef.current = root;
  const shadowRef = useRef(shadow);
  shadowRef.current = shadow;
  return useMemo(
    () =>
      createSending({
        commands,
        t,
        toast: (text) => rootRef.current.showToast(text),
        errorText,
        now: () => Date.now(),
        pick,
        activePeerId: () => rootRef.current.conversation.get().activePeerId,
        upsertMessage: (m) => rootRef.current.conversation.upsertMessage(m),
        upsertSnapshots: (list) => rootRef.current.conversation.upsertSnapshots(list),
        lastMessage: (id) => {
          const list = rootRef.current.conversation.get().byPeer[id];
          return list && list.length ? list[list.length - 1] : undefined;
        },
        onlineName: (id) => rootRef.current.rawPeers.find((p) => p.id === id)?.nickname ?? null,
        trustLevelOf: (id) => rootRef.current.trust.trustLevelOf(id),
        setTrustedPeers: (list) => rootRef.current.trust.setTrustedPeers(list),
        isShadow: isShadowId,
        shadowName: (id) => shadowRef.current.shadowName(id, rootRef.current.aliases),
        appendShadowMessage: (m: ChatMessage) => {
          shadowRef.current.appendShadowMessage(m);
          rootRef.current.conversation.upsertMessage(m);
        },
      }),
    [],
  );
}

export function useFileSendConfirm(sending: Sending) {
  return useSyncExternalStore(sending.subscribe, sending.fileSendConfirm);
}
