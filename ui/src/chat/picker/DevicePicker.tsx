// The device picker: one modal choice of target devices, provided once around
// the main window; any view asks with pickDevice and waits for the answer.

import { Check, ChevronDown, ChevronRight, MonitorSmartphone, Shield, ShieldCheck } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { deviceCode } from "../../lib/format";
import { useT } from "../../lib/i18nReact";
import { Avatar } from "../../sidebar/Avatar";
import type { GroupName } from "../../sidebar/groups";
import { Button, Dialog, Tooltip } from "../../theme/kit";
import { GROUP_ORDER, pickerGroups, toggleSelection, type PickerEntry, type PickerInputs } from "./groups";
import "./picker.css";

export interface PickOptions {
  title?: string;
  description?: string;
  currentId?: string | null;
}

export type PickDevice = (options?: PickOptions) => Promise<string[] | null>;

interface PickRequest {
  options: PickOptions;
  resolve: (ids: string[] | null) => void;
}

// Lets the owner of the provider ask for a choice too (the provider's own
// parent cannot reach its context).
export interface PickerController {
  pickDevice: PickDevice;
  attach: (handler: PickDevice | null) => void;
}

export function createPickerController(): PickerController {
  let handler: PickDevice | null = null;
  return {
    pickDevice: (options) => (handler ? handler(options) : Promise.resolve(null)),
    attach: (h) => {
      handler = h;
    },
  };
}

const PickerContext = createContext<PickDevice>(() => Promise.resolve(null));

export const usePickDevice = () => useContext(PickerContext);

export interface DevicePickerProviderProps extends PickerInputs {
  controller?: PickerController;
  children?: ReactNode;
}

export function DevicePickerProvider({ controller, children, ...inputs }: DevicePickerProviderProps) {
  const t = useT();
  const [request, setRequest] = useState<PickRequest | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [openGroups, setOpenGroups] = useState<Set<GroupName>>(() => new Set(GROUP_ORDER));
  const current = useRef<PickRequest | null>(null);

  const answer = useCallback((ids: string[] | null) => {
    const req = current.current;
    current.current = null;
    setRequest(null);
    setSelected([]);
    req?.resolve(ids);
  }, []);

  const pickDevice = useCallback<PickDevice>((options = {}) => {
    // A newer request answers the open one with nothing.
    const older = current.current;
    current.current = null;
    older?.resolve(null);
    setSelected([]);
    return new Promise<string[] | null>((resolve) => {
      const req = { options, resolve };
      current.current = req;
      setRequest(req);
    });
  }, []);

  useEffect(() => {
    if (!controller) return;
    controller.attach(pickDevice);
    return () => controller.attach(null);
  }, [controller, pickDevice]);

  const { online, trusted, offline, shadows } = inputs;
  const groups = useMemo(() => pickerGroups({ online, trusted, offline, shadows }), [online, trusted, offline, shadows]);
  const empty = GROUP_ORDER.every((g) => groups[g].length === 0);
  const currentId = request?.options.currentId ?? null;

  const groupTitle = (g: GroupName) =>
    g === "shadow"
      ? t("sidebar.shadowDevices")
      : g === "trusted"
        ? t("sidebar.trustedDevices", { count: groups.trusted.length })
        : t("sidebar.strangerDevices", { count: groups.stranger.length });

  return (
    <PickerContext.Provider value={pickDevice}>
      {children}
      <Dialog
        open={!!request}
        onOpenChange={(open) => !open && answer(null)}
        title={request?.options.title || t("devicePicker.title")}
        description={request?.options.description}
        className="device-picker"
        testId="device-picker"
      >
        {empty ? (
          <div className="picker-empty" data-testid="picker-empty">
            <MonitorSmartphone size={44} strokeWidth={1.4} aria-hidden="true" />
            <span>{t("devicePicker.empty")}</span>
          </div>
        ) : (
          <>
            <div className="picker-groups">
              {GROUP_ORDER.map((g) => {
                const isOpen = openGroups.has(g);
                return (
                  <section key={g} className="picker-group" data-group={g} data-testid={`picker-group-${g}`}>
                    <button
                      type="button"
                      className="picker-group-head"
                      aria-expanded={isOpen}
                      onClick={() =>
                        setOpenGroups((prev) => {
                          const next = new Set(prev);
                          if (next.has(g)) next.delete(g);
                          else next.add(g);
                          return next;
                        })
                      }
                    >
                      {isOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
                      {groupTitle(g)}
                    </button>
                    {isOpen &&
                      (groups[g].length === 0 ? (
                        <div className="picker-group-empty">{t("devicePicker.empty")}</div>
                      ) : (
                        <div role="listbox" aria-multiselectable="true">
                          {groups[g].map((e) => (
                            <PickerRow
                              key={e.id}
                              entry={e}
                              current={e.id === currentId}
                              selected={selected.includes(e.id)}
                              onToggle={() => setSelected((s) => toggleSelection(s, e.id))}
                              onChoose={() => answer([e.id])}
                            />
                          ))}
                        </div>
                      ))}
                  </section>
                );
              })}
            </div>
            <div className="picker-footer">
              <Button variant="outline" onClick={() => answer(null)} data-testid="picker-cancel">
                {t("common.cancel")}
              </Button>
              <Button disabled={selected.length === 0} onClick={() => answer(selected)} data-testid="picker-send">
                {t("devicePicker.send")}
              </Button>
            </div>
          </>
        )}
      </Dialog>
    </PickerContext.Provider>
  );
}

function PickerRow({ entry: e, current, selected, onToggle, onChoose }: { entry: PickerEntry; current: boolean; selected: boolean; onToggle: () => void; onChoose: () => void }) {
  const t = useT();
  const second = e.address ?? (e.shadow ? t("sidebar.shadowDevices") : e.trustedOffline ? t("sidebar.trustedOfflineItem") : t("sidebar.offline"));
  const trustLabel = e.level >= 2 ? t("sidebar.trustAbsolute") : t("sidebar.trustNormal");
  return (
    <div
      role="option"
      aria-selected={selected}
      tabIndex={0}
      className={`picker-row${e.online ? "" : " offline"}${selected ? " selected" : ""}`}
      data-testid="picker-row"
      data-device-id={e.id}
      onClick={onToggle}
      onDoubleClick={onChoose}
      onKeyDown={(ev) => {
        if (ev.key === "Enter" || ev.key === " ") {
          ev.preventDefault();
          onToggle();
        }
      }}
    >
      <Avatar name={e.name} size={40} online={e.online} platform={e.shadow ? "" : e.platform} />
      <span className="picker-text">
        <span className="picker-name">
          <span className="picker-name-text">{e.name}</span>
          {e.level > 0 && (
            <Tooltip content={trustLabel}>
              <span className={`picker-trust level-${e.level >= 2 ? 2 : 1}`} aria-label={trustLabel}>
                {e.level >= 2 ? (
                  <>
                    <ShieldCheck size={13} />
                    <ShieldCheck size={13} />
                  </>
                ) : (
                  <Shield size={13} />
                )}
                <span className="picker-trust-label">{trustLabel}</span>
              </span>
            </Tooltip>
          )}
          {current && <span className="picker-current">{t("devicePicker.current")}</span>}
        </span>
        <span className="picker-detail">{second}</span>
        <span className="picker-detail">
          {t("sidebar.deviceCode")}{" "}
          <Tooltip content={e.id}>
            <span className="picker-code">{deviceCode(e.id)}</span>
          </Tooltip>
        </span>
      </span>
      <span className={`picker-check${selected ? " on" : ""}`} aria-hidden="true">
        {selected && <Check size={13} strokeWidth={3} />}
      </span>
    </div>
  );
}
