#pragma once

// The shell commands a page calls, answered on the main thread. Every command
// has already passed the permission check.
//
// Window commands ("plugin:window|…") act on the window named by the string
// argument `label`, else on the calling window. Sizes and positions are
// physical pixels: {width, height} and {x, y}.
//   queries: inner_size, outer_size -> {width, height}; inner_position,
//     outer_position, cursor_position -> {x, y}; is_visible, is_focused,
//     is_minimized, is_maximized, is_fullscreen, is_always_on_top,
//     is_decorated, is_resizable, is_closable, is_maximizable,
//     is_minimizable, is_enabled -> bool; title -> text; scale_factor ->
//     number; theme -> "light" | "dark" | null; current_monitor,
//     primary_monitor, monitor_from_point {x, y} -> {name, position, size,
//     scaleFactor} | null; available_monitors -> [monitor];
//     get_all_windows -> [label]; activity_name, scene_identifier -> null.
//   actions (-> null): show, minimize, unminimize, set_focus, close (the
//     close request: the window hides), set_size {width, height},
//     set_position {x, y}, set_always_on_top {value: bool},
//     request_user_attention {value: "critical" | "informational" | null},
//     start_dragging, internal_toggle_maximize.
//   A window reports a change of its inner size to its pages as the event
//   "window-resized" {width, height}.
// "plugin:dialog|open|save|message": see dialogs.hpp. "plugin:dialog|available"
//   -> whether a dialog can be shown (a display, or the answer queue).
// "plugin:app|version", "shell_version" -> "0.1.169"; "identifier" ->
//   "com.merivosca.corvane"; "bundle_type" -> null;
//   "supports_multiple_windows" -> true; "register_listener" {event} -> id;
//   "remove_listener" {event, id} -> null.
// "plugin:autostart|enable", "disable" -> null; "is_enabled" -> bool.
// "plugin:drag|start_drag" {item: [path] | path, image?, mode?: "copy" |
//   "move"} -> {"result": "dropped" | "cancelled"} once the drag ends, from
//   the calling window under the held pointer button (gtk/drag_source.hpp);
//   a drag that cannot start fails with why; browser mode answers that
//   drag-out needs the desktop window.
// "plugin:event|emit" {event, payload?}, "emit_to" {target: label, event,
//   payload?}: the event goes to the pages (of that window) that listen.
// The other commands of the permission set answer that they are not
//   supported here.
//
// With CORVANE_TEST_HOOKS=1 the test commands are open too:
//   "plugin:test|window_state" {label?} -> every field of WindowState;
//   "plugin:test|window_event" {label?, event: "focus" | "blur" | "close"}
//     plays a user's action (blur only in browser mode);
//   "plugin:test|tray_state" -> {created, shown, show, quit, tooltip,
//     image: "normal" | "blank", imageChanges};
//   "plugin:test|tray_action" {item: "tray-show" | "tray-quit"}.

#include "shell/ui_server.hpp"

namespace corvane::shell {

class ShellCore;

void handle_shell_command(ShellCore& core, const BridgeCall& call, const Responder& respond);

}  // namespace corvane::shell
