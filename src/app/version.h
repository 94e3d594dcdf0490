#pragma once

namespace zz::app {

// Fixed at build time; logged at start, answered by the health and system
// endpoints and sent as the server version of every Subsonic answer.
inline constexpr char kVersion[] = "0.3.4-alpha16";

}  // namespace zz::app
