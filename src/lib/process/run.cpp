/*
 * Both Run overloads go through runChild, which starts the child, waits for it under the context
 * and turns a non-zero exit or a signal into an io error.
 */
#include "lib/process/run.h"

namespace zz::process {
namespace {

Status runChild(const Context& ctx, const Command& cmd, LimitedBuffer* out) {
  // A context that has already ended fails before any process is started.
  if (ctx.done()) return fail(ErrorKind::cancelled, cmd.program + ": " + ctx.error());
  auto child = Child::Start(cmd, out != nullptr);
  if (!child) return fail(child.error());
  auto exit = child->Wait(ctx, out);
  if (!exit) return fail(exit.error());
  if (!exit->success()) return fail(ErrorKind::io, cmd.program + ": " + exit->describe());
  return {};
}

}  // namespace

Status Run(const Context& ctx, const Command& cmd, LimitedBuffer& out) {
  return runChild(ctx, cmd, &out);
}

Status Run(const Context& ctx, const Command& cmd) {
  return runChild(ctx, cmd, nullptr);
}

}  // namespace zz::process
