// The footer of the chat panel: pending files, toolbar, the plain or rich
// input and the send button. The container: the views below draw what the
// hooks hold, and the bridge is reached through the page's facade.

import { useCallback, useState, type DragEvent, type KeyboardEvent } from "react";
import { useBridge } from "../../bridge/context";
import type { ChatMessage, Note } from "../../bridge/types";
import { errorText } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { Tooltip } from "../../theme/kit";
import type { ActivePeer } from "../chatContext";
import { ComposerInput } from "./ComposerInput";
import { canSendFiles, canSendText, planSend, sendPlanned } from "./composerRules";
import { ComposerToolbar } from "./ComposerToolbar";
import { favoriteFiles, noteMessage } from "./favorites";
import type { FavoriteSection } from "./FavoritesPopover";
import { INTERNAL_DRAG_TYPE } from "./pending";
import { PendingStrip } from "./PendingStrip";
import { useComposerHeight } from "./useComposerHeight";
import { usePendingFiles, type ComposerDropRequest } from "./usePendingFiles";
import { useRichInput } from "./useRichInput";
import "./composer.css";

export type { ComposerDropRequest } from "./usePendingFiles";

export interface ComposerProps {
  peer: ActivePeer;
  onSendText: (text: string, rich: boolean) => void;
  onSendFiles: (peerId: string, paths: string[]) => void;
  onSendMessages?: (peerId: string, messages: ChatMessage[]) => void;
  onToast?: (text: string) => void;
  favorites?: readonly ChatMessage[];
  notes?: readonly Note[];
  // Files from outside are dragged over the composer zone.
  dragOverComposer?: boolean;
  dropRequest?: ComposerDropRequest | null;
  // The newest screenshot handed to the composer.
  capture?: { id: number; path: string } | null;
}

export function Composer(props: ComposerProps) {
  // Everything but the height starts over with another device.
  return <ComposerBody key={props.peer.id} {...props} />;
}

const takesDrop = (dt: DataTransfer) => {
  const types = Array.from(dt.types ?? []);
  return types.includes("Files") || types.includes(INTERNAL_DRAG_TYPE);
};

function ComposerBody(props: ComposerProps) {
  const t = useT();
  const { commands, shell } = useBridge();
  const { peer, onSendText, onSendFiles, onToast } = props;
  const device = peer.id;
  const toast = useCallback((text: string) => onToast?.(text), [onToast]);

  const files = usePendingFiles({
    device,
    bridge: commands,
    toast,
    t,
    dropRequest: props.dropRequest,
    capture: props.capture,
  });
  const [plain, setPlain] = useState("");
  const richInput = useRichInput({ t, attach: files.attach, begin: files.begin, end: files.end, isAlive: files.isAlive, clearPlain: () => setPlain("") });
  const { rich } = richInput;
  const [section, setSection] = useState<FavoriteSection | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [failedThumbs, setFailedThumbs] = useState<ReadonlySet<string>>(new Set());
  const { height, handle } = useComposerHeight();

  // Plain input.
  const onPlainDragOver = (e: DragEvent<HTMLTextAreaElement>) => {
    if (!takesDrop(e.dataTransfer)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const onPlainDrop = (e: DragEvent<HTMLTextAreaElement>) => {
    if (!takesDrop(e.dataTransfer)) return;
    files.attach(e.dataTransfer, () => e.preventDefault());
  };

  // Sending.
  const { pending, preparing } = files;
  const textReady = canSendText({ preparing, rich, richHasContent: richInput.hasContent, plain });
  const filesReady = canSendFiles({ preparing, pending });
  const sendEverything = () => {
    const plan = planSend({
      preparing,
      rich,
      richHtml: richInput.currentHtml(),
      richHasContent: richInput.hasContent,
      plain,
      pending: files.current(),
    });
    if (!plan) return;
    if (plan.clearRich) richInput.clear();
    if (plan.clearPlain) setPlain("");
    if (plan.files) files.clear();
    sendPlanned(plan, { text: onSendText, files: (paths) => onSendFiles(device, paths) });
  };
  const onKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (preparing) toast(t("chat.imagePreparing"));
    else sendEverything();
  };

  // Toolbar.
  const pickFiles = async () => {
    const started = device;
    if (!(await shell.dialogsAvailable())) {
      toast(t("status.pickNeedsWindow"));
      return;
    }
    files.begin();
    try {
      const answer = await shell.openDialog({ multiple: true, title: t("chat.pickFilesTitle") });
      const paths = Array.isArray(answer) ? answer : answer ? [answer] : [];
      if (paths.length) await files.addPaths(paths, started);
    } catch (err) {
      toast(errorText(err));
    } finally {
      files.end();
    }
  };
  const screenshot = () => void commands.startScreenshot().catch((err: unknown) => toast(errorText(err)));
  const closeSection = useCallback(() => setSection(null), []);

  const placeholder = peer.online ? t("chat.composerPlaceholder", { name: peer.name }) : t("chat.composerOffline");
  const label = peer.online ? t("chat.sendTo", { name: peer.name }) : t("chat.sendToOffline", { name: peer.name });
  const sendLabel = textReady ? t("common.send") : filesReady ? t("chat.sendFileCount", { count: pending.length }) : t("chat.cannotSend");

  return (
    <div className="composer" style={{ height }} data-testid="composer" data-rich={rich ? "1" : "0"}>
      {pending.length > 0 && (
        <PendingStrip
          entries={pending}
          collapsed={collapsed}
          failedThumbs={failedThumbs}
          onToggle={() => setCollapsed((c) => !c)}
          onRemove={files.remove}
          onThumbError={(path) => setFailedThumbs((cur) => (cur.has(path) ? cur : new Set(cur).add(path)))}
        />
      )}
      <Tooltip content={t("chat.resizeComposer")}>
        <div className="composer-resize" {...handle} data-testid="composer-resize" />
      </Tooltip>
      <ComposerToolbar
        rich={rich}
        section={section}
        favoriteFiles={favoriteFiles(props.favorites ?? [])}
        notes={props.notes ?? []}
        onPickFiles={() => void pickFiles()}
        onScreenshot={screenshot}
        onToggleMode={richInput.toggleMode}
        onOpenSection={(s) => setSection((cur) => (cur === s ? null : s))}
        onCloseSection={closeSection}
        onSendFiles={(paths) => onSendFiles(device, paths)}
        onSendNotes={(notes) => props.onSendMessages?.(device, notes.map(noteMessage))}
      />
      <ComposerInput
        rich={rich}
        richRef={richInput.input}
        plain={plain}
        label={label}
        placeholder={placeholder}
        sendLabel={sendLabel}
        canSend={textReady || filesReady}
        onPlain={setPlain}
        onRichInput={richInput.sync}
        onRichPaste={richInput.onPaste}
        onRichClick={richInput.onClick}
        onPlainPaste={(e) => {
          if (e.clipboardData) files.attach(e.clipboardData, () => e.preventDefault());
        }}
        onPlainDragOver={onPlainDragOver}
        onPlainDrop={onPlainDrop}
        onKey={onKey}
        onSend={sendEverything}
      />
      {props.dragOverComposer && (
        <div className="composer-drop" data-testid="composer-drop">
          {t("chat.dropToSend")}
        </div>
      )}
    </div>
  );
}
