#pragma once
#include <span>
#include <string>

#include "cli/options.h"

namespace zelvor {

// Each command returns the process's exit status and reports its own failures.
int run_transcribe(const Options& options);
int run_bench(const Options& options);
int run_models();
// The arguments after "download"; the command reads them itself.
int run_download(std::span<const std::string> args);

// The whole program: the arguments after the program name in, the exit status out.
int run_cli(std::span<const std::string> args);

}  // namespace zelvor
