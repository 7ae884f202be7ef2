#pragma once

// The application state as tests build it: real stores in a data folder the
// test made, the history saved only by hand.

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/history/history_store.hpp"
#include "core/notes/notes_store.hpp"
#include "core/state/app_state.hpp"
#include "core/trust/trust_store.hpp"
#include "records/config.hpp"

namespace corvane::test_support {

// The configuration most tests start from.
inline Config state_config(std::string self_id, std::string nickname) {
  return Config{.self_id = std::move(self_id),
                .nickname = std::move(nickname),
                .download_dir = std::nullopt,
                .context_menu = false,
                .screenshot_hotkey = "F3",
                .screenshot_enabled = true};
}

enum class TrustFile {
  Ignored,  // start with no trust; changes are saved to the data folder
  Loaded,   // read the data folder's trust.json, as a restarted device does
};

// History, notes and trust of `data` (made if missing); received files go to
// `receive`.
inline std::shared_ptr<AppState> make_state(const Config& config, const std::filesystem::path& data,
                                            const std::filesystem::path& receive,
                                            const boost::asio::any_io_executor& executor,
                                            TrustFile trust_file = TrustFile::Ignored) {
  std::filesystem::create_directories(data);
  HistoryStoreOptions options;
  options.start_saving_thread = false;
  auto history = std::make_unique<HistoryStore>(data / "history.json", std::vector<ChatMessage>{}, options);
  std::unique_ptr<TrustStore> trust;
  if (trust_file == TrustFile::Loaded) {
    trust = load_trust_store(data / "trust.json");
  } else {
    trust = std::make_unique<TrustStore>();
    trust->path = data / "trust.json";
  }
  return new_app_state(config, data, receive, std::move(history), load_notes_store(data / "notes.json"),
                       std::move(trust), executor);
}

}  // namespace corvane::test_support
