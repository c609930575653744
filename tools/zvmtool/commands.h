/*
 * Declares the subcommands that main dispatches to; each returns the process exit code.
 */
#pragma once
#include <string>
#include <vector>

namespace zelvor::zvmtool {

using Args = std::vector<std::string>;

int run_info(const Args& args);
int run_check(const Args& args);
int run_make(const Args& args);

}  // namespace zelvor::zvmtool
