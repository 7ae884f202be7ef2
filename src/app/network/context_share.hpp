#pragma once

// The sender of a file-manager share that names its device.

#include <memory>

#include "net/sender/outgoing.hpp"

namespace corvane {

class AppHandle;
struct AppState;

// For the discovery tick: a pending share for a device in the peer table is
// taken, sent to it as one batch and reported as "context-share-sent"; a
// device not seen yet keeps it waiting.
void send_addressed_share(AppHandle& app, const std::shared_ptr<AppState>& state, const sender::UploadSpawner& spawn);

}  // namespace corvane
