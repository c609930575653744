#pragma once
// Threads with room on their stacks for the kernels' thread-local scratch.

#include <pthread.h>

namespace zelvor {

// Starts a joinable thread with a stack of a fixed size; returns pthread_create's result.
int thread_start(pthread_t* thread, void* (*entry)(void*), void* argument);

// Gives every thread the process starts from now on, its libraries' too (libcurl's name
// resolver, say), at least that stack, where the default would be `ulimit -s`.
void raise_default_thread_stack();

}  // namespace zelvor
