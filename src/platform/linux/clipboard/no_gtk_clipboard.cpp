/*
 * Implements make_desktop_clipboard without GTK, by handing out a NoClipboard.
 */
#include "platform/linux/clipboard/gtk_clipboard.hpp"

namespace corvane::platform {

std::shared_ptr<Clipboard> make_desktop_clipboard() { return std::make_shared<NoClipboard>(); }

}  // namespace corvane::platform
