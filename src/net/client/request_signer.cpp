/*
 * Keeps the device's signing key as a service of an Asio execution context, so code that has only
 * an executor can find it. install_request_signer puts the service there, and
 * request_signature_for looks it up through the executor's context and asks it for the headers.
 * Executors of one context, strands included, therefore share one signer.
 */
#include "net/client/request_signer.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "common/util/time.hpp"

namespace corvane::net {

namespace asio = boost::asio;

namespace {

class RequestSigner final : public asio::execution_context::service {
 public:
  using key_type = RequestSigner;
  // Asio finds a service by the address of this id, so it must be one static object for the type.
  static inline asio::execution_context::id id;

  RequestSigner(asio::execution_context& context, std::string device_id, std::shared_ptr<const crypto::SigningKey> key)
      : service(context), device_id_(std::move(device_id)), key_(std::move(key)) {}
  // What use_service would make; it is only ever asked for once installed.
  explicit RequestSigner(asio::execution_context& context) : service(context) {}

  std::vector<std::pair<std::string, std::string>> headers(const crypto::SignedRequestHead& head,
                                                           std::optional<std::string_view> whole_body) const {
    // Without a key the request gets no signature headers.
    if (!key_) return {};
    return crypto::request_signature_headers(*key_, device_id_, head, whole_body, util::now_millis());
  }

 private:
  // The service holds no handlers or pending work, so nothing has to be released when the context
  // shuts down.
  void shutdown() override {}

  const std::string device_id_;
  const std::shared_ptr<const crypto::SigningKey> key_;
};

asio::execution_context& context_of(const asio::any_io_executor& executor) {
  return asio::query(executor, asio::execution::context);
}

}  // namespace

void install_request_signer(const asio::any_io_executor& runtime, std::string device_id,
                            std::shared_ptr<const crypto::SigningKey> key) {
  asio::execution_context& context = context_of(runtime);
  // make_service throws if the service already exists, so a second install is ignored and the
  // first key stays.
  if (!key || asio::has_service<RequestSigner>(context)) return;
  asio::make_service<RequestSigner>(context, std::move(device_id), std::move(key));
}

std::vector<std::pair<std::string, std::string>> request_signature_for(const asio::any_io_executor& executor,
                                                                       const crypto::SignedRequestHead& head,
                                                                       std::optional<std::string_view> whole_body) {
  asio::execution_context& context = context_of(executor);
  // Asked first because use_service would create a signer without a key, and a later install would
  // then find the service present and do nothing.
  if (!asio::has_service<RequestSigner>(context)) return {};
  return asio::use_service<RequestSigner>(context).headers(head, whole_body);
}

}  // namespace corvane::net
