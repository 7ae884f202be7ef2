// The remote page that replaces the conversation while this device looks at
// another device's files: the request, the wait with its countdown and,
// once granted, the explorer.

import { ArrowLeft, HardDrive, Hourglass, RefreshCw, Unplug } from "lucide-react";
import { useEffect, useState } from "react";
import { secondsLeft } from "../chat/panel/panelRules";
import { useT } from "../lib/i18nReact";
import { Button, Tooltip } from "../theme/kit";
import type { AccessState } from "./access";
import type { TaskControls } from "./downloads";
import { ExplorerView } from "./Explorer";
import type { Explorer } from "./explorer";
import type { DownloadProgress } from "./types";
import "./remote.css";

// The countdown is recomputed this often.
const COUNTDOWN_TICK_MS = 500;

export interface RemoteDevice {
  id: string;
  name: string;
  online: boolean;
}

export interface RemotePageProps {
  device: RemoteDevice | null;
  state: AccessState | undefined;
  explorer: Explorer | null;
  tasks: DownloadProgress[];
  controls: TaskControls;
  onBack: () => void;
  onRequest: () => void;
  onReselect: () => void;
  onStop: () => void;
}

function Countdown({ deadline }: { deadline: number | undefined }) {
  const t = useT();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return (
    <span className="remote-countdown" data-testid="remote-countdown">
      {t("format.seconds", { n: secondsLeft(deadline, now) })}
    </span>
  );
}

export function RemotePage(p: RemotePageProps) {
  const t = useT();
  const { device, state } = p;
  const granted = state?.status === "granted";
  const pending = state?.status === "pending";

  let body;
  if (!device) body = <div className="remote-center">{t("remote.noDevices")}</div>;
  else if (granted && p.explorer) body = <ExplorerView ex={p.explorer} tasks={p.tasks} controls={p.controls} />;
  else if (pending)
    body = (
      <div className="remote-center" data-testid="remote-waiting">
        <Hourglass size={56} className="remote-picture" />
        <Countdown deadline={state?.deadline} />
        <Button variant="outline" onClick={p.onStop} data-testid="remote-cancel">
          {t("remote.cancelRequest")}
        </Button>
      </div>
    );
  else
    body = (
      <div className="remote-center" data-testid="remote-request">
        <HardDrive size={56} className="remote-picture" />
        <h2 className="remote-access-title">{t("remote.accessTitle", { name: device.name })}</h2>
        <span className="remote-readonly">{t("remote.readOnly")}</span>
        <Button onClick={p.onRequest} disabled={!device.online} data-testid="remote-request-access">
          {t("remote.requestAccess")}
        </Button>
        {!device.online && <span className="remote-offline">{t("remote.offline")}</span>}
      </div>
    );

  return (
    <section className="remote-page" data-testid="remote-page" data-peer-id={device?.id} data-state={state?.status ?? "none"}>
      <header className="remote-header">
        <Tooltip content={t("remote.backToChat")}>
          <button className="icon-btn" aria-label={t("remote.backToChat")} onClick={p.onBack} data-testid="remote-back">
            <ArrowLeft size={18} />
          </button>
        </Tooltip>
        <div className="remote-titles">
          <span className="remote-title" title={device?.name}>
            {device ? device.name : t("remote.title")}
          </span>
          {granted && (
            <span className="remote-subtitle" data-testid="remote-subtitle">
              {t("remote.readOnly")} · {t("shared.sharingFolders", { n: state.roots.length })}
            </span>
          )}
        </div>
        <div className="remote-header-actions">
          {granted && (
            <Button variant="outline" size="sm" onClick={p.onReselect} data-testid="remote-reselect">
              <RefreshCw size={14} />
              {t("remote.reselectFolders")}
            </Button>
          )}
          {(granted || pending) && (
            <Tooltip content={t(pending ? "remote.cancelAccessRequest" : "remote.disconnectRemote")}>
              <Button variant="destructive" size="sm" onClick={p.onStop} data-testid="remote-stop">
                <Unplug size={14} />
                {t(pending ? "remote.cancelRequest" : "remote.disconnect")}
              </Button>
            </Tooltip>
          )}
        </div>
      </header>
      <div className="remote-body">{body}</div>
    </section>
  );
}
