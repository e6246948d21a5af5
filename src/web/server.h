// SPDX-License-Identifier: MIT
// talweb's server: libwebsockets' HTTP and WebSocket service, the page's
// files from memory, and a talapply per WebSocket on a socket pair.
#pragma once

#include <string>

#include "base/failure.h"
#include "web/rules.h"

namespace web {

// Reads the page's files from `web_dir` (the page named for `group`),
// listens as `o` says and serves
// until SIGTERM or SIGINT; then hangs up every session and waits for each
// talapply (killing what is left after two seconds).  A Failure when the
// page cannot be read, the descriptor limit is too low for the sessions,
// libwebsockets cannot start or the port cannot be listened on.
Failure serve(const Options& o, const std::string& talapply, const std::string& web_dir, const std::string& group);

}  // namespace web
