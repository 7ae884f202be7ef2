/*
 * Builds the list of POST routes that receive uploads, tying each path to its handler. The two
 * that carry file bytes name a streaming body mode; check and init have json_route read a typed
 * body.
 */
#include "net/server/upload/upload_routes.hpp"

#include "net/server/upload/chunk_routes.hpp"
#include "net/server/upload/single_receive.hpp"

namespace corvane::server {

std::vector<Route> upload_receive_routes() {
  using http::verb;
  return {
      {verb::post, "/api/upload", receive_single_upload, Callers::Any, BodyMode::StreamPausable},
      {verb::post, "/api/upload/check", json_route<UploadCheckRequest, handle_upload_check>},
      {verb::post, "/api/upload/init", json_route<UploadMeta, handle_upload_init>},
      {verb::post, "/api/upload/chunk", handle_upload_chunk, Callers::Any, BodyMode::Stream},
      {verb::post, "/api/upload/complete", handle_upload_complete},
      {verb::post, "/api/upload/abort", handle_upload_abort},
  };
}

}  // namespace corvane::server
