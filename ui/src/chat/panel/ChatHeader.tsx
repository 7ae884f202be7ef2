// The chat header: back, the device's avatar, name and state, and the
// action buttons the user keeps shown, with the app centre last.

import { ChevronLeft, Folder, HardDrive, Loader2, MonitorSmartphone, Search, Trash2, Unplug } from "lucide-react";
import { useT } from "../../lib/i18nReact";
import type { ChatActionsVisible } from "../../lib/prefs";
import { Avatar } from "../../sidebar/Avatar";
import { Button, Tooltip } from "../../theme/kit";
import type { ActivePeer } from "../chatContext";
import { AppCentre, type CentreTile } from "./AppCentre";
import { HeaderButton } from "./HeaderButton";
import { peerPlatform, type ActionKey, type HeaderAction } from "./panelRules";

export interface ChatHeaderProps {
  peer: ActivePeer;
  actions: { shown: HeaderAction[]; disabled: Set<HeaderAction> };
  remoteTip: string;
  pending: boolean;
  granted: boolean;
  sharedActive: boolean;
  searchOpen: boolean;
  centreOpen: boolean;
  centreTiles: CentreTile[];
  visible: ChatActionsVisible;
  onBack: () => void;
  onOpenShared?: () => void;
  onOpenRemote?: () => void;
  onStopRemote?: () => void;
  onOpenFolder?: () => void;
  onToggleSearch: () => void;
  onOpenClear: () => void;
  onCentreOpenChange: (open: boolean) => void;
  onFlip: (key: ActionKey) => void;
}

export function ChatHeader(p: ChatHeaderProps) {
  const t = useT();
  const { peer, actions } = p;
  const has = (a: HeaderAction) => actions.shown.includes(a);
  const status = peer.shadow
    ? t("sidebar.shadowHint")
    : peer.online
      ? t("chat.onlineIp", { address: `${peer.ip}:${peer.port}` })
      : t("chat.offlineAutoSend");
  return (
    <header className="chat-header">
      <Tooltip content={t("chat.back")}>
        <Button variant="ghost" size="icon" aria-label={t("chat.backToDevices")} onClick={p.onBack} data-testid="chat-back">
          <ChevronLeft size={18} />
        </Button>
      </Tooltip>
      <Avatar name={peer.name} size={42} online={peer.online} platform={peerPlatform(peer)} />
      <div className="chat-title">
        <div className="chat-name" data-testid="chat-name">
          {peer.name}
        </div>
        <div className="chat-status" data-testid="chat-status">
          {status}
        </div>
      </div>
      <div className="chat-actions" data-testid="chat-actions">
        {has("shared") && (
          <HeaderButton
            tip={t("chat.viewSharedMonitor")}
            label={t("chat.sharedMonitor")}
            active={p.sharedActive}
            onClick={p.onOpenShared}
            testId="chat-action-shared"
          >
            <MonitorSmartphone size={17} />
          </HeaderButton>
        )}
        {has("remote") && (
          <HeaderButton
            tip={p.remoteTip}
            label={t("chat.remoteAccess")}
            disabled={actions.disabled.has("remote")}
            active={p.granted}
            onClick={p.onOpenRemote}
            testId="chat-action-remote"
          >
            {p.pending ? <Loader2 size={17} className="spin" /> : <HardDrive size={17} />}
          </HeaderButton>
        )}
        {has("disconnect") && (
          <HeaderButton tip={t("chat.disconnectRemote")} label={t("chat.disconnectRemote")} onClick={p.onStopRemote} testId="chat-action-disconnect">
            <Unplug size={17} />
          </HeaderButton>
        )}
        {has("folder") && (
          <HeaderButton tip={t("remote.openFolder")} label={t("remote.openFolder")} onClick={p.onOpenFolder} testId="chat-action-folder">
            <Folder size={17} />
          </HeaderButton>
        )}
        {has("search") && (
          <HeaderButton tip={t("chat.search")} label={t("chat.searchHistory")} active={p.searchOpen} onClick={p.onToggleSearch} testId="chat-action-search">
            <Search size={17} />
          </HeaderButton>
        )}
        {has("clear") && (
          <HeaderButton
            tip={t("chat.clearHistory")}
            label={t("chat.clearCurrentHistory")}
            disabled={actions.disabled.has("clear")}
            onClick={p.onOpenClear}
            testId="chat-action-clear"
          >
            <Trash2 size={17} />
          </HeaderButton>
        )}
        <AppCentre open={p.centreOpen} onOpenChange={p.onCentreOpenChange} tiles={p.centreTiles} visible={p.visible} onFlip={p.onFlip} />
      </div>
    </header>
  );
}

// The bar under the header while the open device is asked for access.
export function RemotePendingBar({ name, seconds, onCancel }: { name: string; seconds: number; onCancel?: () => void }) {
  const t = useT();
  return (
    <div className="remote-pending" data-testid="remote-pending">
      <Loader2 size={14} className="spin" />
      <span>{t("remote.waitingConfirm", { name })}</span>
      <span className="remote-seconds">{t("format.seconds", { n: seconds })}</span>
      <Button variant="ghost" size="sm" onClick={onCancel}>
        {t("remote.cancelRequest")}
      </Button>
    </div>
  );
}
