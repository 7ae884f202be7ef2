#pragma once

// Who signs this device's requests to peers. The signer belongs to the
// runtime the requests run on, so every client made there signs without
// each caller passing the key along; a runtime without one (a test's own)
// sends its requests unsigned, as an older build does.

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/crypto/request_signature.hpp"
#include "common/crypto/signing_key.hpp"

namespace corvane::net {

// Makes `key` the signer of requests on `runtime`'s context, as `device_id`.
// Once, at set-up, before any request runs there.
void install_request_signer(const boost::asio::any_io_executor& runtime, std::string device_id,
                            std::shared_ptr<const crypto::SigningKey> key);

// The signature headers of a request made on `executor`; none without a
// signer. `whole_body`: the body when it is sent whole from memory.
std::vector<std::pair<std::string, std::string>> request_signature_for(const boost::asio::any_io_executor& executor,
                                                                       const crypto::SignedRequestHead& head,
                                                                       std::optional<std::string_view> whole_body);

}  // namespace corvane::net
