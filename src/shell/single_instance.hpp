#pragma once

// One running instance per data folder: the first start holds a lock file and
// listens on a unix socket in the data folder; a later start with the same
// data folder hands its arguments and working folder to it and ends.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/util/unique_fd.hpp"

namespace corvane::shell {

struct SecondStart {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
  bool operator==(const SecondStart&) const = default;
};

// The bytes on the socket: exact, for arguments that are not UTF-8 too.
std::string encode_second_start(const SecondStart& start);
std::expected<SecondStart, std::string> decode_second_start(std::string_view bytes);

inline constexpr std::string_view kLockFile = "corvane.lock";
inline constexpr std::string_view kSocketFile = "corvane.sock";

// What the first instance holds for the life of the process.
struct InstanceClaim {
  util::UniqueFd lock;
  util::UniqueFd listener;  // a listening unix stream socket
};

// Asked once before `me` would go to a running instance; a text refuses the
// hand-over and becomes claim_instance's error.
using HandOverCheck = std::function<std::optional<std::string>(const SecondStart& me)>;

// Becomes the instance of `data_dir` (a claim), or hands `me` to the running
// instance (nullopt). Errors when neither works within `patience`, e.g. when
// the running instance holds the lock but never answers, or when `check`
// refuses the hand-over.
std::expected<std::optional<InstanceClaim>, std::string> claim_instance(
    const std::filesystem::path& data_dir, const SecondStart& me,
    std::chrono::milliseconds patience = std::chrono::seconds(10), const HandOverCheck& check = {});

// Serves the claim's socket on `ex`: every well-formed hand-over from a
// process of this user reaches `deliver` (on a runtime thread) before the
// sender is told it arrived.
class SecondStartListener {
 public:
  static std::shared_ptr<SecondStartListener> start(boost::asio::any_io_executor ex, util::UniqueFd listener,
                                                    std::function<void(SecondStart)> deliver);
  virtual ~SecondStartListener() = default;
  virtual void stop() = 0;
};

}  // namespace corvane::shell
