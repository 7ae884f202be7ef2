// Which screen the main window shows before and after the start.

export type MainView = "shell" | "loading" | "setup";

export function mainView(s: { started: boolean; configReady: boolean; prefill: string; starting: boolean }): MainView {
  if (s.started) return "shell";
  if (!s.configReady || (s.prefill !== "" && s.starting)) return "loading";
  return "setup";
}
