#pragma once
#include <map>
#include <string>
#include <vector>

namespace zelvor::test {

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a program with the given arguments (no shell), standard input from /dev/null, and
// captures both output streams. env entries are added to (or replace) the test's environment;
// unset names variables to remove from it.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {},
                       const std::vector<std::string>& unset = {});

}  // namespace zelvor::test
