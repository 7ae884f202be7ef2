/*
 * Makes a file available for download by copying it into the share folder under the data directory
 * and answering with a link to the copy. The link is built from this device's local address, the
 * service port and the copy's name. Later changes to the source file do not affect what the link
 * refers to.
 */
#include "commands/app/prepare_file_share.hpp"

#include <filesystem>
#include <system_error>

#include "common/i18n/translations.hpp"
#include "common/util/char_filters.hpp"
#include "common/util/local_address.hpp"
#include "common/util/percent.hpp"
#include "common/util/text.hpp"
#include "common/util/uuid.hpp"
#include "core/state/app_state.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShareFolder = "share";

// The last component as text, trailing separators ignored; "file" when there
// is none (the root, "." or "..").
std::string last_component(const std::string& path) {
  // "/a/b/" is cut to "/a/b" and gives "b". The size check leaves a lone "/" standing, whose file
  // name is empty and becomes "file".
  std::string_view view = path;
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  const std::string name = util::path_text(fs::path(std::string(view)).filename());
  if (name.empty() || name == "." || name == ".." || name == "/") return "file";
  return name;
}

}  // namespace

CommandResult prepare_file_share(CommandContext& ctx, const std::string& path) {
  AppState& state = *ctx.state;
  const fs::path source(path);
  std::error_code ec;
  // A path that cannot be examined is treated like a missing one. A folder passes this check but
  // is refused by copy_file below.
  if (path.empty() || !fs::exists(source, ec)) return std::unexpected(i18n::translate("backend.commands.fileGone"));

  const fs::path folder = state.data_dir / kShareFolder;
  fs::create_directories(folder, ec);
  if (ec) {
    const std::string err = ec.message();
    return std::unexpected(i18n::translate_with_params("backend.commands.createShareDirFailed", {{"err", err}}));
  }

  // The fresh UUID keeps two shares of files with the same name apart, and the original name stays
  // recognisable behind it.
  const std::string name = util::new_uuid_v4() + "-" + util::sanitize_token(last_component(path));
  const fs::path copy = folder / name;
  fs::copy_file(source, copy, fs::copy_options::none, ec);
  if (ec) {
    const std::string err = ec.message();
    // A copy cut short must not stay behind to be served.
    std::error_code ignored;
    fs::remove(copy, ignored);
    return std::unexpected(i18n::translate_with_params("backend.commands.prepareShareFailed", {{"err", err}}));
  }
  // The encoding covers just the name, so the slashes of the route stay as they are. The port is
  // read now, at the time of the call.
  return json_result("http://" + util::detect_local_ip() + ":" + std::to_string(state.service_port.load()) +
                     "/api/share/" + util::percent_encode(name));
}

}  // namespace corvane
