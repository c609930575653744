/*
 * Reports the compiler; clang is tested first because it also defines __GNUC__.
 */
#include "zelvor/model.h"

namespace zelvor {

const char* engine_compiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown compiler";
#endif
}

}  // namespace zelvor
