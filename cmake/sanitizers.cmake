# Sanitizer builds, each in a build folder of its own (scripts/sanitize makes them):
# ZELVOR_SANITIZE: AddressSanitizer with its leak checker and UndefinedBehaviorSanitizer;
#   the first report ends the program, so a test or fuzz run fails on it.
# ZELVOR_TSAN: ThreadSanitizer.
# ZELVOR_FUZZ: the libFuzzer targets of fuzz/ (clang only); implies ZELVOR_SANITIZE, and the
#   libraries carry the coverage instrumentation the fuzzer steers by.
option(ZELVOR_SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZELVOR_TSAN "build with ThreadSanitizer" OFF)
option(ZELVOR_FUZZ "build the libFuzzer targets of fuzz/ (needs clang)" OFF)

if(ZELVOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZELVOR_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14)")
  endif()
  set(ZELVOR_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(ZELVOR_SANITIZE AND ZELVOR_TSAN)
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with the other sanitizers")
endif()
if(ZELVOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(ZELVOR_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()
