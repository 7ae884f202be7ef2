/*
 * Builds a GTK message box or file chooser from a DialogRequest, shows it and returns at once; the
 * answer comes later through the "response" signal. A heap-allocated DialogDone carries the
 * request and the callback from the call to the signal handler and belongs to the signal
 * connection. The handler turns the response into JSON, destroys the dialog and then calls back.
 * It relies on a running GTK main loop, since nothing here waits for the user.
 */
#include "shell/gtk/dialogs.hpp"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/gtk/callback.hpp"

namespace corvane::shell::gtk {

namespace fs = std::filesystem;

namespace {

// Looks the label up in GTK's own translations, so the buttons read like those of other GTK
// programs; without a translation the text comes back as given. The underscore marks the keyboard
// mnemonic.
const char* gtk_text(const char* text) { return g_dgettext("gtk30", text); }

// Each extension becomes a glob with both cases of its letters: "tar.gz" gives
// "*.[tT][aA][rR].[gG][zZ]", and "mp3" gives "*.[mM][pP]3". The chooser takes over each filter, so
// none is released here.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Without this case "*" would be escaped to "*.[*]" and match only names that end in a
      // literal ".*".
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Patterns match case-sensitively; extensions are meant not to.
      std::string pattern = "*.";
      // unsigned char matters: std::isalpha is undefined for the negative values a plain char may
      // hold.
      for (unsigned char c : ext) {
        if (std::isalpha(c)) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(c));
          pattern += static_cast<char>(std::toupper(c));
          pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
          // In brackets a glob character stands for itself, so an extension cannot widen the
          // pattern.
          pattern += '[';
          pattern += static_cast<char>(c);
          pattern += ']';
        } else {
          pattern += static_cast<char>(c);
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Holds a copy of the request, because the caller's reference may be gone by the time the user
// answers.
struct DialogDone {
  DialogRequest request;
  std::function<void(nlohmann::json)> done;
};

}  // namespace

void run_gtk_dialog(const DialogRequest& request, GtkWindow* parent, std::function<void(nlohmann::json)> done) {
  GtkWidget* dialog = nullptr;
  if (request.kind == DialogKind::message) {
    const GtkMessageType type = request.level == MessageLevel::error     ? GTK_MESSAGE_ERROR
                                : request.level == MessageLevel::warning ? GTK_MESSAGE_WARNING
                                                                         : GTK_MESSAGE_INFO;
    // One custom label is enough to drop the stock buttons and add them by hand. With yes_no and
    // only ok_label "Delete", the buttons are GTK's Cancel and "Delete"; with plain ok there is no
    // second button, and cancel_label has no effect.
    const bool custom = request.ok_label || request.cancel_label;
    const GtkButtonsType buttons = custom                                         ? GTK_BUTTONS_NONE
                                   : request.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                   : request.buttons == MessageButtons::yes_no    ? GTK_BUTTONS_YES_NO
                                                                                  : GTK_BUTTONS_OK;
    // The message goes in through "%s", so a percent sign in it is not read as a format.
    dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                    buttons, "%s", request.message.c_str());
    if (custom) {
      if (request.buttons != MessageButtons::ok) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.value_or(gtk_text("_Cancel")).c_str(),
                              GTK_RESPONSE_CANCEL);
      }
      gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.value_or(gtk_text("_OK")).c_str(), GTK_RESPONSE_OK);
    }
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  } else {
    const bool save = request.kind == DialogKind::save;
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    dialog = gtk_file_chooser_dialog_new(request.title.empty() ? nullptr : request.title.c_str(), parent, action,
                                         gtk_text("_Cancel"), GTK_RESPONSE_CANCEL,
                                         save                ? gtk_text("_Save")
                                         : request.directory ? gtk_text("_Select")
                                                             : gtk_text("_Open"),
                                         GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && !save);
    // When saving, the chooser itself asks before an existing file is accepted, so the caller
    // receives a name already confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    add_filters(chooser, request.filters);
    // For a save with "/home/u/report.pdf" and an existing /home/u, the chooser opens in that
    // folder with "report.pdf" filled in; a bare "report.pdf" has no parent and sets just the
    // name. An open dialog selects the file instead.
    if (request.default_path && !request.default_path->empty()) {
      const fs::path p(*request.default_path);
      std::error_code ec;
      if (fs::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
          gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        }
        if (save)
          gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        else
          gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* state = new DialogDone{request, std::move(done)};
  g_signal_connect_data(
      dialog, "response", callback([](GtkDialog* d, gint response, gpointer data) {
        auto* st = static_cast<DialogDone*>(data);
        // Starting from the dismissed answer covers Cancel, Escape, a closed window and a chooser
        // that returns no file name.
        nlohmann::json answer = dismissed_answer(st->request);
        if (st->request.kind == DialogKind::message) {
          // Stock buttons answer OK or YES and the custom one OK, so both must count as consent;
          // other responses give false.
          answer = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT;
        } else if (response == GTK_RESPONSE_ACCEPT) {
          GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
          // The same condition as when the chooser was set up: a save yields one path even if the
          // request says multiple.
          if (st->request.multiple && st->request.kind == DialogKind::open) {
            answer = nlohmann::json::array();
            // The list and its strings belong to this code: each string is freed once copied into
            // the answer, the list nodes afterwards.
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* f = files; f; f = f->next) {
              answer.push_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          } else if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            answer = file;
            g_free(file);
          }
        }
        // The callback is moved out first, since destroying the dialog drops the connection that
        // owns st. It runs last, when the dialog is already gone, and a further response would
        // find done empty and not call it again.
        auto done = std::move(st->done);
        st->done = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (done) done(std::move(answer));
      }),
      state, [](gpointer data, GClosure*) { delete static_cast<DialogDone*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace corvane::shell::gtk
