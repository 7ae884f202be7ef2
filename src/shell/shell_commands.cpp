/*
 * Answers the shell commands a page calls. handle_shell_command splits the command at its bar into
 * a group and an operation, turns the argument text into a JSON object and hands both to the
 * group's handler. Handlers read or change the shell through ShellCore and the window it looks up,
 * and answer through Reply, a thin wrapper that writes JSON text into the call's Responder. Most
 * answers leave before the handler returns; dialogs and drags answer later from a callback, which
 * needs its own copy of the Responder. Each path must answer once, which is why failing checks
 * return right away.
 */
#include "shell/shell_commands.hpp"

#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "corvane/version.hpp"
#include "shell/autostart.hpp"
#include "shell/shell_core.hpp"
#include "shell/state_window.hpp"

namespace corvane::shell {

namespace {

using nlohmann::json;

// Far beyond any screen; a larger value is a mistake, not a window.
constexpr double kMaxPixels = 100000;
// Event names a page may emit: short and plain.
constexpr std::size_t kMaxEventName = 128;
// Time for the answer to a quit from the tray hook to leave before the end.
constexpr std::chrono::milliseconds kQuitAnswerTime{100};

// Refers to the responder without owning it, so a Reply must not outlive the call that built it; a
// callback that runs later captures the Responder by value and builds a new Reply. Both answers
// are compact JSON. The replace handler puts the Unicode replacement character where text is not
// valid UTF-8, as a file name may be; the default handler would throw and the page would get no
// answer from here.
struct Reply {
  const Responder& respond;
  void ok(const json& value) const { respond(true, value.dump(-1, ' ', false, json::error_handler_t::replace)); }
  void fail(const std::string& text) const {
    respond(false, json(text).dump(-1, ' ', false, json::error_handler_t::replace));
  }
};

json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

// No monitor becomes JSON null, which a page can tell from a monitor with an empty name.
json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return {{"name", m->name},
          {"position", position_json(m->position)},
          {"size", size_json(m->size)},
          {"scaleFactor", m->scale_factor}};
}

// No request becomes null; the two texts are the same ones request_user_attention accepts in its
// `value`.
json attention_json(const std::optional<Attention>& a) {
  if (!a) return nullptr;
  return *a == Attention::Critical ? "critical" : "informational";
}

// Works on one WindowState, so all fields come from the same reading. A window without a minimum
// size reports null there, not a size of 0 by 0.
json state_json(const WindowState& s) {
  return {{"label", s.label},
          {"title", s.title},
          {"visible", s.visible},
          {"focused", s.focused},
          {"minimized", s.minimized},
          {"maximized", s.maximized},
          {"fullscreen", s.fullscreen},
          {"alwaysOnTop", s.always_on_top},
          {"decorated", s.decorated},
          {"resizable", s.resizable},
          {"attention", attention_json(s.attention)},
          {"innerSize", size_json(s.inner_size)},
          {"outerSize", size_json(s.outer_size)},
          {"minInnerSize", s.min_inner_size ? size_json(*s.min_inner_size) : json(nullptr)},
          {"innerPosition", position_json(s.inner_position)},
          {"outerPosition", position_json(s.outer_position)},
          {"scaleFactor", s.scale_factor},
          {"connections", s.connections}};
}

// Nothing when the key is missing, not a number or beyond kMaxPixels either way; the caller words
// the failure. The range is checked before rounding so that the result fits an int. Halves round
// away from zero: 12.5 gives 13 and -12.5 gives -13, while 100000 passes and 100001 does not.
std::optional<int> pixel(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v) || std::fabs(v) > kMaxPixels) return std::nullopt;
  return static_cast<int>(std::lround(v));
}

// Accepts 1 to 128 bytes of letters, digits and - _ : /, so "files:drop/2" passes and "a b" does
// not.
bool plain_event_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxEventName) return false;
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values, which a
  // plain char can hold for non-ASCII text.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/')) return false;
  }
  return true;
}

// Gives the payload as JSON text, not as its bare value: the text hi becomes "hi" with its quotes.
// A missing payload reads the same as an explicit null.
std::string payload_text(const json& args) {
  auto it = args.find("payload");
  if (it == args.end()) return "null";
  return it->dump(-1, ' ', false, json::error_handler_t::replace);
}

// Queries return their answer directly; actions run through the if chain and share the one null
// answer at the end. A new query must return before that chain, or it would end in the "not
// supported" failure.
void window_command(ShellCore& core, std::string_view op, const BridgeCall& call, const json& args,
                    const Reply& reply) {
  // Answered before the window look-up, as it concerns no single window and must not fail for want
  // of one.
  if (op == "get_all_windows") return reply.ok(core.window_labels());
  std::string label = call.window;
  // A `label` that is not a string is ignored, and the calling window is used.
  if (auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
  auto w = core.shell_window(label);
  if (!w) return reply.fail("window not found: " + label);

  // Queries.
  if (op == "inner_size") return reply.ok(size_json(w->state().inner_size));
  if (op == "outer_size") return reply.ok(size_json(w->state().outer_size));
  if (op == "inner_position") return reply.ok(position_json(w->state().inner_position));
  if (op == "outer_position") return reply.ok(position_json(w->state().outer_position));
  if (op == "is_visible") return reply.ok(w->state().visible);
  if (op == "is_focused") return reply.ok(w->state().focused);
  if (op == "is_minimized") return reply.ok(w->state().minimized);
  if (op == "is_maximized") return reply.ok(w->state().maximized);
  if (op == "is_fullscreen") return reply.ok(w->state().fullscreen);
  if (op == "is_always_on_top") return reply.ok(w->state().always_on_top);
  if (op == "is_decorated") return reply.ok(w->state().decorated);
  // There is no separate maximizable flag: a window counts as maximizable when it is resizable.
  if (op == "is_resizable" || op == "is_maximizable") return reply.ok(w->state().resizable);
  // Fixed answers; WindowState has no fields for these.
  if (op == "is_closable" || op == "is_minimizable" || op == "is_enabled") return reply.ok(true);
  if (op == "title") return reply.ok(w->state().title);
  if (op == "scale_factor") return reply.ok(w->state().scale_factor);
  if (op == "theme") {
    // Each Theme value returns, so control does not run on from here. A value added to the enum
    // needs its own case, or the query would fall through to the failure at the end.
    switch (w->theme()) {
      case Theme::light:
        return reply.ok("light");
      case Theme::dark:
        return reply.ok("dark");
      case Theme::unknown:
        return reply.ok(nullptr);
    }
  }
  if (op == "current_monitor") return reply.ok(monitor_json(w->current_monitor()));
  if (op == "primary_monitor") return reply.ok(monitor_json(w->primary_monitor()));
  if (op == "available_monitors") {
    json list = json::array();
    for (const auto& m : w->monitors()) list.push_back(monitor_json(m));
    return reply.ok(list);
  }
  if (op == "monitor_from_point") {
    auto x = pixel(args, "x"), y = pixel(args, "y");
    if (!x || !y) return reply.fail("monitor_from_point needs numbers `x` and `y`");
    // monitor_at takes the first monitor that contains the point. With two monitors 1920 wide side
    // by side from x 0, the point (2000, 10) gives the second; a point outside them all gives
    // null.
    return reply.ok(monitor_json(monitor_at(w->monitors(), {*x, *y})));
  }
  if (op == "cursor_position") {
    auto p = w->cursor_position();
    if (!p) return reply.fail("the pointer position is not available");
    return reply.ok(position_json(*p));
  }
  if (op == "activity_name" || op == "scene_identifier") return reply.ok(nullptr);

  // Actions.
  if (op == "show") {
    w->show();
  } else if (op == "minimize") {
    w->minimize();
  } else if (op == "unminimize") {
    w->unminimize();
  } else if (op == "set_focus") {
    w->set_focus();
  } else if (op == "close") {
    // Only asks for the close; the null answer says that the request was made, not that the window
    // is gone.
    w->request_close();
  } else if (op == "set_size") {
    auto width = pixel(args, "width"), height = pixel(args, "height");
    // The check comes after rounding: a width of 0.4 becomes 0 and is refused, while 0.5 becomes 1
    // and passes.
    if (!width || !height || *width < 1 || *height < 1) {
      return reply.fail("set_size needs positive numbers `width` and `height`");
    }
    w->set_size({*width, *height});
  } else if (op == "set_position") {
    auto x = pixel(args, "x"), y = pixel(args, "y");
    if (!x || !y) return reply.fail("set_position needs numbers `x` and `y`");
    w->set_position({*x, *y});
  } else if (op == "set_always_on_top") {
    auto it = args.find("value");
    if (it == args.end() || !it->is_boolean()) return reply.fail("set_always_on_top needs a boolean `value`");
    w->set_always_on_top(it->get<bool>());
  } else if (op == "request_user_attention") {
    auto it = args.find("value");
    // A missing `value` means the same as null, no attention. A value of another type equals
    // neither text below and is refused.
    if (it == args.end() || it->is_null()) {
      w->request_user_attention(std::nullopt);
    } else if (*it == "critical") {
      w->request_user_attention(Attention::Critical);
    } else if (*it == "informational") {
      w->request_user_attention(Attention::Informational);
    } else {
      return reply.fail("request_user_attention needs `value` \"critical\", \"informational\" or null");
    }
  } else if (op == "start_dragging") {
    w->start_dragging();
  } else if (op == "internal_toggle_maximize") {
    w->toggle_maximize();
  } else {
    return reply.fail("shell command plugin:window|" + std::string(op) + " is not supported here");
  }
  // Reached by actions that went through; the failing branches have returned, so the call is not
  // answered twice.
  reply.ok(nullptr);
}

// Takes the Responder itself, not a Reply, because the answer may come after this function has
// returned.
void dialog_command(ShellCore& core, std::string_view op, const BridgeCall& call, const json& args,
                    const Responder& respond) {
  const Reply reply{respond};
  // Browser mode without an answer queue has nothing to show a dialog with.
  if (op == "available") return reply.ok(core.desktop().has_dialogs() || core.dialog_queue() != nullptr);
  const DialogKind kind = op == "open" ? DialogKind::open : op == "save" ? DialogKind::save : DialogKind::message;
  // Arguments are checked before any dialog is run, so a malformed request fails with the parser's
  // reason.
  auto request = parse_dialog_request(kind, args);
  if (!request) return reply.fail(request.error());
  // The responder is captured by value: the one passed in is a reference that may be gone when the
  // dialog ends.
  core.run_dialog(*request, call.window, [respond](std::expected<json, std::string> answer) {
    const Reply reply{respond};
    return answer ? reply.ok(*answer) : reply.fail(answer.error());
  });
}

void app_command(ShellCore& core, std::string_view op, const json& args, const Reply& reply) {
  if (op == "version" || op == "shell_version") return reply.ok(kVersion);
  if (op == "identifier") return reply.ok(std::string(kIdentifier));
  if (op == "bundle_type") return reply.ok(nullptr);
  if (op == "supports_multiple_windows") return reply.ok(true);
  if (op == "register_listener" || op == "remove_listener") {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string()) return reply.fail(std::string(op) + " needs a text `event`");
    // The desktop sends no application events that a page could hear.
    if (op == "register_listener") return reply.ok(core.next_listener_id());
    return reply.ok(nullptr);
  }
  reply.fail("shell command plugin:app|" + std::string(op) + " is not supported here");
}

void autostart_command(std::string_view op, const Reply& reply) {
  if (op == "is_enabled") {
    auto on = autostart_enabled();
    return on ? reply.ok(*on) : reply.fail(on.error());
  }
  // Starts out as success; each branch below replaces it, and the last line turns it into the
  // answer.
  std::expected<void, std::string> done;
  if (op == "enable") {
    auto exe = current_executable();
    // When the program's own path cannot be found, nothing is enabled and that error becomes the
    // answer.
    done = exe ? enable_autostart(*exe) : std::unexpected(exe.error());
  } else {
    done = disable_autostart();
  }
  return done ? reply.ok(nullptr) : reply.fail(done.error());
}

// Checks the whole request before it touches a window, so a drag starts with a list of non-empty
// paths or not at all.
void drag_command(ShellCore& core, const BridgeCall& call, const json& args, const Reply& reply) {
  // `item` wins when both keys are present. One path given as plain text becomes a list of one.
  const json* items = args.contains("item") ? &args["item"] : args.contains("items") ? &args["items"] : nullptr;
  if (!items) return reply.fail("start_drag needs `item`, the paths to drag");
  std::vector<std::string> paths;
  if (items->is_string()) {
    paths.push_back(items->get<std::string>());
  } else if (items->is_array()) {
    for (const auto& p : *items) {
      if (!p.is_string()) return reply.fail("start_drag: every item must be a path");
      paths.push_back(p.get<std::string>());
    }
  } else {
    return reply.fail("start_drag: `item` must be a path or a list of paths");
  }
  if (paths.empty()) return reply.fail("start_drag: nothing to drag");
  for (const auto& p : paths) {
    if (p.empty()) return reply.fail("start_drag: an empty path cannot be dragged");
  }
  // A missing or null `mode` passes; a value that is not text, such as 1, equals neither word and
  // is refused.
  if (auto mode = args.find("mode"); mode != args.end() && !mode->is_null() && *mode != "copy" && *mode != "move") {
    return reply.fail("start_drag: `mode` must be \"copy\" or \"move\"");
  }
  // Asked before the window look-up, so browser mode gives this reason whatever the window.
  // ShellWindow's default start_drag_out would give it too, but with "start_drag: " put in front
  // by the callback below.
  if (!core.desktop().native()) return reply.fail(std::string(kDragOutNeedsWindow));
  auto w = core.shell_window(call.window);
  if (!w) return reply.fail("window not found: " + call.window);
  // The answer comes when the drag ends, after this call has returned.
  w->start_drag_out(std::move(paths), [respond = reply.respond](DragEnd end, const std::string& detail) {
    // Built over the lambda's own copy of the responder, since the outer Reply is gone by the time
    // a drag ends.
    const Reply reply{respond};
    switch (end) {
      case DragEnd::dropped:
        return reply.ok({{"result", "dropped"}});
      case DragEnd::cancelled:
        return reply.ok({{"result", "cancelled"}});
      case DragEnd::failed:
        return reply.fail("start_drag: " + detail);
    }
  });
}

void event_command(ShellCore& core, std::string_view op, const json& args, const Reply& reply) {
  // listen and unlisten are the bridge's own; they never come here.
  if (op != "emit" && op != "emit_to")
    return reply.fail("shell command plugin:event|" + std::string(op) + " is not supported here");
  auto ev = args.find("event");
  // The type test must stay ahead of get, which throws when the value is not a string.
  if (ev == args.end() || !ev->is_string() || !plain_event_name(ev->get<std::string>())) {
    return reply.fail("plugin:event|" + std::string(op) + " needs a plain event name `event`");
  }
  // emit leaves this empty, so emit_to refuses an empty label: emit_to_pages could not tell the
  // two apart.
  std::string target;
  if (op == "emit_to") {
    auto t = args.find("target");
    if (t != args.end() && t->is_object() && t->contains("label")) t = t->find("label");
    if (t == args.end() || !t->is_string() || t->get<std::string>().empty()) {
      return reply.fail("plugin:event|emit_to needs the window label `target`");
    }
    target = t->get<std::string>();
  }
  core.emit_to_pages(target, ev->get<std::string>(), payload_text(args));
  // Says that the event was handed on, not that a page was listening.
  reply.ok(nullptr);
}

// Calls itself for submenus. An entry without children has no "items" key, so an empty submenu
// looks like a plain item.
json tray_items_json(const std::vector<TrayItem>& items) {
  json out = json::array();
  for (const auto& i : items) {
    json entry = {{"name", i.name}, {"label", i.label}, {"enabled", i.enabled}};
    if (!i.items.empty()) entry["items"] = tray_items_json(i.items);
    out.push_back(std::move(entry));
  }
  return out;
}

// The tray commands come first because they need no window; the others look one up and fail when
// it is missing.
void test_command(ShellCore& core, std::string_view op, const BridgeCall& call, const json& args, const Reply& reply) {
  if (op == "tray_state") {
    const TrayState t = core.desktop().tray().state();
    return reply.ok({{"created", t.created},
                     {"shown", t.shown},
                     {"show", t.texts.show},
                     {"quit", t.texts.quit},
                     {"tooltip", t.texts.tooltip},
                     {"items", tray_items_json(t.items)},
                     {"menuBuilds", t.menu_builds},
                     {"image", t.image == platform::TrayImage::normal ? "normal" : "blank"},
                     {"imageChanges", t.image_changes}});
  }
  if (op == "tray_action") {
    const std::string item = args.value("item", "");
    if (item == "tray-show") {
      show_main_window(core);
    } else if (item == "tray-quit") {
      // The answer leaves first: the end of the loop stops the UI server.
      reply.ok(nullptr);
      // The handler below holds the timer's shared pointer, which keeps it alive after this
      // function returns. Without that the timer would be destroyed here, its wait cancelled, and
      // the handler, which ignores the error code, would end the program without the delay.
      auto timer = std::make_shared<boost::asio::steady_timer>(core.runtime(), kQuitAnswerTime);
      // Held weakly so that a waiting timer does not keep the shell alive; if the shell has gone
      // first, nothing is left to end.
      timer->async_wait([timer, weak = core.weak_from_this()](const boost::system::error_code&) {
        if (auto self = weak.lock()) self->exit(0);
      });
      // The answer has already been sent, so this must not reach the common one below.
      return;
    } else if (!core.desktop().tray().activate(item)) {
      return reply.fail("tray_action needs `item` \"tray-show\", \"tray-quit\" or another item of the menu");
    }
    return reply.ok(nullptr);
  }
  std::string label = call.window;
  if (auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
  auto w = core.shell_window(label);
  if (!w) return reply.fail("window not found: " + label);
  if (op == "window_state") return reply.ok(state_json(w->state()));
  if (op == "window_event") {
    const std::string event = args.value("event", "");
    if (event == "focus") {
      w->set_focus();
    } else if (event == "close") {
      w->request_close();
    } else if (event == "blur") {
      // Only StateWindow has blur(), so the cast gives null for another kind of window and the
      // command fails.
      auto* state = dynamic_cast<StateWindow*>(w.get());
      if (!state) return reply.fail("a native window cannot be blurred from here");
      state->blur();
    } else {
      return reply.fail("window_event needs `event` \"focus\", \"blur\" or \"close\"");
    }
    return reply.ok(nullptr);
  }
  reply.fail("unknown test command " + std::string(op));
}

}  // namespace

// Splits "plugin:window|show" into the group "plugin:window" and the operation "show". Both are
// views into call.cmd, so a callback that answers later must not keep them.
void handle_shell_command(ShellCore& core, const BridgeCall& call, const Responder& respond) {
  const Reply reply{respond};
  const auto bar = call.cmd.find('|');
  const std::string_view group = std::string_view(call.cmd).substr(0, bar);
  const std::string_view op =
      bar == std::string::npos ? std::string_view{} : std::string_view(call.cmd).substr(bar + 1);
  // Parsed with exceptions off: broken text gives a discarded value, which counts like null as no
  // arguments, and the handler then names what it misses. Valid JSON of another kind, such as [1],
  // is refused, since the handlers look up keys.
  json args = json::parse(call.args_json, nullptr, false);
  if (args.is_discarded() || args.is_null()) args = json::object();
  if (!args.is_object()) return reply.fail("the arguments of " + call.cmd + " must be an object");

  if (group == "plugin:window") return window_command(core, op, call, args, reply);
  if (group == "plugin:dialog") return dialog_command(core, op, call, args, respond);
  if (group == "plugin:app") return app_command(core, op, args, reply);
  if (group == "plugin:autostart") return autostart_command(op, reply);
  if (group == "plugin:drag") return drag_command(core, call, args, reply);
  if (group == "plugin:event") return event_command(core, op, args, reply);
  if (group == "plugin:test") return test_command(core, op, call, args, reply);
  reply.fail("shell command " + call.cmd + " is not supported here");
}

}  // namespace corvane::shell
