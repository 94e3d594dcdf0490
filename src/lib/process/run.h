#pragma once
// Running an external tool to completion under a context.
#include "lib/process/child.h"
#include "lib/process/limited_buffer.h"
#include "util/context.h"
#include "util/result.h"

namespace zz::process {

// Runs `cmd` with its standard output collected into `out`. Fails when the
// tool can't be started, ends unsuccessfully ("<program>: exit status 1",
// "<program>: signal 11 (SEGV)"), is killed because `ctx` ended, or writes
// more than `out` accepts ("media output too large").
Status Run(const Context& ctx, const Command& cmd, LimitedBuffer& out);
// The same with standard output going to cmd.stdoutFd.
Status Run(const Context& ctx, const Command& cmd);

}  // namespace zz::process
