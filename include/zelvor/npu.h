#pragma once
#include <cstddef>

namespace zelvor {

// Describes this machine's on-chip NPU through the QNN HTP library, loaded at run time.
// Returns 0 with the signature "%u,%u,%zu,%d,%d" in `signature`, or -1 with a one-line
// reason in `message`. Both texts are cut to their buffer's size - 1 bytes and a NUL.
// Safe to call from any thread; the library, once loaded, stays loaded.
int npu_describe(char* signature, size_t signature_size, char* message, size_t message_size);

}  // namespace zelvor
