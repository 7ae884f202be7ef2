// The transfer card of a file message: name, type and size, progress with
// speed and time, and the transfer's or the file's actions by state. Three
// tiers by size, each with its own accent; the large one adds a ring and the
// transfer animation.

import { Check, ExternalLink, FolderOpen, Monitor, Pause, Play, RotateCw, Smartphone, Star, X, type LucideIcon } from "lucide-react";
import type { DragEvent, KeyboardEvent, MouseEvent } from "react";
import type { ChatMessage } from "../../bridge/types";
import { extensionBadge, sizeTier } from "../../lib/fileKinds";
import { formatSize, formatSpeed, formatSpeedPrecise } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { INTERNAL_DRAG_TYPE } from "../../sidebar/DeviceRow";
import { Tooltip } from "../../theme/kit";
import { useChatActions, useChatEnv } from "../chatContext";
import { FileIcon } from "../tiles/fileIcons";
import { animationLevel, cardPercent, elapsedText, elapsedValue, remainingText } from "./cardText";
import {
  cardActions,
  fileActions,
  fileStatusText,
  isFileAvailable,
  opensOnClick,
  runFileAction,
  transferActions,
  type FileAction,
  type FileActionId,
} from "./rules";
import { useElapsedCounter, useTransferSpeed } from "./useTransferClock";
import "./transfer.css";

export interface TransferCardProps {
  m: ChatMessage;
  missing: boolean;
  // Reachability and platform of the device; the open conversation's by default.
  online?: boolean;
  platform?: string;
}

export const RING_RADIUS = 18;
export const RING_CIRCUMFERENCE = 113.1;

const ICONS: Record<FileActionId, LucideIcon> = {
  receiverPause: Pause,
  receiverResume: Play,
  senderPause: Pause,
  senderResume: Play,
  resend: RotateCw,
  resumeSend: Play,
  open: ExternalLink,
  reveal: FolderOpen,
  favorite: Star,
  unfavorite: Star,
  cancelReceive: X,
  cancelSend: X,
};

export function FileActionButtons({ list, m }: { list: FileAction[]; m: ChatMessage }) {
  const t = useT();
  const actions = useChatActions();
  return (
    <>
      {list.map((a) => {
        const Icon = ICONS[a.id];
        const label = t(a.labelKey);
        return (
          <Tooltip key={a.id} content={a.tooltipKey ? t(a.tooltipKey) : label}>
            <button
              type="button"
              className={`tc-action${a.destructive ? " destructive" : ""}${a.id === "unfavorite" ? " on" : ""}`}
              aria-label={label}
              disabled={a.disabled}
              data-testid={`file-action-${a.id}`}
              onClick={(e) => {
                e.stopPropagation();
                runFileAction(a, m, actions);
              }}
            >
              <Icon size={14} strokeWidth={2} fill={a.id === "unfavorite" ? "currentColor" : "none"} />
            </button>
          </Tooltip>
        );
      })}
    </>
  );
}

function Ring({ percent, status }: { percent: number; status: string }) {
  const done = status === "done";
  const arc = (RING_CIRCUMFERENCE * percent) / 100;
  return (
    <div className={`tc-ring ring-${status}`} data-testid="transfer-ring" data-percent={percent}>
      <svg width="44" height="44" viewBox="0 0 44 44" aria-hidden="true">
        <circle className="tc-ring-track" cx="22" cy="22" r={RING_RADIUS} strokeWidth="4" fill="none" />
        <circle
          className="tc-ring-arc"
          cx="22"
          cy="22"
          r={RING_RADIUS}
          strokeWidth="4"
          fill="none"
          strokeLinecap="round"
          strokeDasharray={`${arc} ${RING_CIRCUMFERENCE}`}
          transform="rotate(-90 22 22)"
        />
      </svg>
      <span className="tc-ring-label">{done ? <Check size={16} strokeWidth={2.6} /> : `${percent}%`}</span>
    </div>
  );
}

function DevicePicture({ phone }: { phone: boolean }) {
  const Icon = phone ? Smartphone : Monitor;
  return <Icon className="tc-device" size={26} strokeWidth={1.6} data-device={phone ? "phone" : "monitor"} />;
}

// The file glyph travelling between the two devices; drawn by the style sheet.
export function TransferAnimation({ speed, paused, out, platform }: { speed: number; paused: boolean; out: boolean; platform: string }) {
  const level = animationLevel(speed);
  const peerPhone = platform.toLowerCase().includes("android");
  const left = out ? <DevicePicture phone={false} /> : <DevicePicture phone={peerPhone} />;
  const right = out ? <DevicePicture phone={peerPhone} /> : <DevicePicture phone={false} />;
  return (
    <div
      className={`tc-anim level-${level}${paused ? " paused" : ""} ${out ? "dir-out" : "dir-in"}`}
      data-testid="transfer-animation"
      data-level={level}
      data-paused={paused ? "1" : "0"}
      data-direction={out ? "out" : "in"}
      aria-hidden="true"
    >
      <span className="tc-anim-end">{left}</span>
      <span className="tc-anim-track">
        <span className="tc-anim-glyph" />
      </span>
      <span className="tc-anim-end">{right}</span>
    </div>
  );
}

interface Part {
  text: string;
  id: string;
}

function Parts({ parts }: { parts: Part[] }) {
  const shown = parts.filter((p) => p.text);
  return (
    <>
      {shown.map((p, i) => (
        <span key={p.id}>
          {i > 0 && " · "}
          <span data-testid={`transfer-${p.id}`}>{p.text}</span>
        </span>
      ))}
    </>
  );
}

export function TransferCard({ m, missing, online, platform }: TransferCardProps) {
  const t = useT();
  const actions = useChatActions();
  const { peer } = useChatEnv();
  const isOnline = online ?? peer.online;
  const peerPlatform = platform ?? peer.platform ?? "";

  const size = m.fileSize ?? 0;
  const tier = sizeTier(size);
  const large = tier === "large";
  const transferred = typeof m.transferred === "number" && Number.isFinite(m.transferred) ? m.transferred : 0;
  const active = m.status === "sending" || m.status === "receiving";
  const paused = m.status === "paused";
  const done = m.status === "done";
  const out = m.direction === "out";
  const percent = cardPercent(size, transferred);
  const showBar = (active || paused) && size > 0 && percent < 100;

  const speed = useTransferSpeed(active, transferred);
  const counted = useElapsedCounter(active);
  const elapsed = elapsedText(elapsedValue(done, m.durationMs, counted), t);
  const eta = remainingText(size, transferred, speed, t);
  const moving = active && percent < 100;

  const state = { missing, online: isOnline };
  const name = m.fileName || t("file.untitled");
  const available = isFileAvailable(m, missing);
  const clickable = opensOnClick(m, state);
  const open = () => {
    if (m.filePath) actions.openFile(m.filePath);
  };

  const onClick = clickable
    ? (e: MouseEvent<HTMLDivElement>) => {
        if ((e.target as HTMLElement).closest("button, a")) return;
        open();
      }
    : undefined;
  const onKeyDown = clickable
    ? (e: KeyboardEvent<HTMLDivElement>) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          open();
        }
      }
    : undefined;
  const drag = available
    ? {
        draggable: true,
        onDragStart: (e: DragEvent<HTMLDivElement>) => {
          e.dataTransfer.setData(INTERNAL_DRAG_TYPE, JSON.stringify([m.filePath]));
          e.dataTransfer.setData("text/plain", m.filePath!);
          e.dataTransfer.effectAllowed = "copy";
          actions.startNativeDrag(m.filePath!);
        },
      }
    : {};

  const statusText = fileStatusText(m, missing, t);
  const statusTone = m.status === "failed" ? " failed" : paused ? " paused" : "";

  let body;
  if (!large) {
    body = (
      <>
        <div className="tc-divider" />
        <div className="tc-foot">
          <span className={`tc-status${statusTone}`} data-testid="transfer-status">
            <Parts
              parts={[
                { id: "state", text: statusText },
                { id: "speed", text: moving ? formatSpeed(speed, t) : "" },
                { id: "eta", text: eta },
                { id: "elapsed", text: elapsed },
              ]}
            />
          </span>
          <span className="tc-actions">
            <FileActionButtons list={cardActions(m, state)} m={m} />
          </span>
        </div>
        {showBar && (
          <div className="tc-bar" data-testid="transfer-bar">
            <div className="tc-bar-fill" style={{ width: `${percent}%` }} />
          </div>
        )}
      </>
    );
  } else {
    const first = paused
      ? `${t("chat.paused")} · ${formatSize(transferred, t)} / ${formatSize(size, t)}`
      : moving
        ? formatSpeedPrecise(speed)
        : "";
    const controls = [...transferActions(m, state), ...fileActions(m, state)];
    const info = done
      ? [{ id: "elapsed", text: elapsed }]
      : [
          { id: paused ? "progress" : "speed", text: first },
          { id: "eta", text: eta },
          { id: "elapsed", text: elapsed },
        ];
    const hasInfo = info.some((p) => p.text);
    body = (
      <>
        {(active || paused) && <TransferAnimation speed={speed} paused={paused} out={out} platform={peerPlatform} />}
        {(hasInfo || controls.length > 0) && (
          <div className="tc-bottom">
            <span className={`tc-info${paused ? " paused" : ""}`} data-testid="transfer-info">
              <Parts parts={info} />
            </span>
            <span className="tc-actions">
              <FileActionButtons list={controls} m={m} />
            </span>
          </div>
        )}
      </>
    );
  }

  return (
    <div
      className={`transfer-card tier-${tier} status-${m.status}${clickable ? " clickable" : ""}`}
      data-testid="transfer-card"
      data-message-id={m.id}
      data-tier={tier}
      data-status={m.status}
      data-direction={m.direction}
      data-percent={percent}
      tabIndex={clickable ? 0 : undefined}
      role={clickable ? "button" : undefined}
      onClick={onClick}
      onKeyDown={onKeyDown}
      {...drag}
    >
      <div className="tc-top">
        <div className="tc-icon">
          <FileIcon name={m.fileName} size={large ? 26 : 20} />
        </div>
        <div className="tc-title">
          <Tooltip content={name}>
            <span className="tc-name" data-testid="transfer-name">
              {name}
            </span>
          </Tooltip>
          <span className="tc-meta">
            {extensionBadge(m.fileName)} · {formatSize(m.fileSize ?? 0, t)}
          </span>
        </div>
        {large && <Ring percent={percent} status={m.status} />}
      </div>
      {body}
    </div>
  );
}
