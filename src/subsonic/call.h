#pragma once
// What a Subsonic endpoint receives and what it answers.
#include <expected>
#include <string_view>
#include <variant>

#include "library/catalog/model.h"
#include "server/http.h"
#include "subsonic/failure.h"
#include "subsonic/params.h"
#include "subsonic/value.h"

namespace zz::service {
struct Handler;
}

namespace zz::subsonic {

// One authenticated request with its parameters present and the one catalog
// generation it reads.
struct Call {
  service::Handler& handler;
  http::Request& request;
  const Params& params;
  const library::Snapshot& snapshot;
  const library::SnapshotPtr& generation;  // owns `snapshot`
  std::string_view endpoint;               // without ".view"
};

// The payload keys of a success envelope, or a complete answer of its own
// (audio and pictures go out without an envelope).
using Reply = std::variant<Object, http::Response>;
using Outcome = std::expected<Reply, subFailure>;

}  // namespace zz::subsonic
