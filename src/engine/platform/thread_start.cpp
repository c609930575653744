#include "engine/platform/thread_start.h"

#include <cstddef>

namespace zelvor {

namespace {
// A thread's default stack is the user's `ulimit -s`, and glibc carves the thread's static
// thread-local storage (the kernels' scratch, about half a megabyte) out of it: a limit of a
// few hundred kilobytes left the kernels no stack at all.
constexpr size_t kStackBytes = size_t(8) << 20;
}  // namespace

int thread_start(pthread_t* thread, void* (*entry)(void*), void* argument) {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attr, kStackBytes);
  if (error == 0) error = pthread_create(thread, &attr, entry, argument);
  pthread_attr_destroy(&attr);
  return error;
}

void raise_default_thread_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) == 0 && size < kStackBytes &&
      pthread_attr_setstacksize(&attr, kStackBytes) == 0)
    pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

}  // namespace zelvor
