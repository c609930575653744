#pragma once
// Starting the engine's own threads.

#include <pthread.h>

namespace zelvor {

// Starts a joinable thread with a stack of a fixed size; returns pthread_create's result.
int thread_start(pthread_t* thread, void* (*entry)(void*), void* argument);

}  // namespace zelvor
