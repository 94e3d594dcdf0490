/*
 * Starts a detached POSIX thread that runs a moved-in callable. The callable is boxed on the heap
 * and handed to runThread through the void pointer, and runThread's unique_ptr deletes it after
 * the call returns.
 */
#include "server/detached_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace zz::http {

namespace {

void* runThread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

Status startDetached(std::size_t stackBytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return fail(errnoKind(err), std::strerror(err));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A size below PTHREAD_STACK_MIN, zero included, keeps the platform's default stack.
  if (stackBytes >= static_cast<std::size_t>(PTHREAD_STACK_MIN))
    pthread_attr_setstacksize(&attr, stackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_t thread;
  int err = pthread_create(&thread, &attr, runThread, owned.get());
  pthread_attr_destroy(&attr);
  if (err) return fail(errnoKind(err), std::string("create thread: ") + std::strerror(err));
  // Ownership passes only on success; if pthread_create failed, owned still frees the callable on
  // return.
  static_cast<void>(owned.release());  // the thread owns it now
  return {};
}

}  // namespace zz::http
