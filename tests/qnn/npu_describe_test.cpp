/*
 * Runs the NPU description against a fake QNN library and checks the return code, the signature,
 * the message and the calls the library saw. ProgramFolder places the fake beside a supposed
 * program, describe runs the code on that place, and fake_calls and fake_log_level then ask the
 * loaded library what happened. The mode, the log setting and the search path reach the code
 * through environment variables, so they must be set before describe is called. Other tests cover
 * a library that is missing, broken or found through PATH, and messages cut to a short buffer.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/qnn/qnn_instance.h"
#include "../support/env_override.h"
#include "../support/temp_dir.h"
#include "zelvor/npu.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::TempDir;

struct Result {
  int rc;
  std::string signature;
  std::string message;
};

// Both buffers start with known text, so a case can tell an output that was not written from one
// that was. Success is expected to leave the message alone, and failure the signature.
Result describe(const qnn::ModulePlace& place) {
  char sig[64] = "untouched";
  char msg[1024] = "untouched";
  int rc = qnn::describe_with(place, sig, sizeof sig, msg, sizeof msg);
  return {rc, sig, msg};
}

// A program folder holding the fake library under its real name.
struct ProgramFolder {
  // Declared before the constructor needs it: the folder must exist when the library is copied in.
  // No program file is created, as its path just says where to look.
  TempDir dir;
  ProgramFolder() { fs::copy_file(FAKE_QNN_LIBRARY, dir / "libQnnHtp.so"); }
  qnn::ModulePlace place() const { return {(dir / "zelvor-cli").string(), true}; }
  std::string library() const { return (dir / "libQnnHtp.so").string(); }
};

// RTLD_NOLOAD gives a handle only if the library is already loaded, so the record comes from the
// copy that describe used. The text is copied before the reset, because the pointer leads into the
// string that the reset clears. After this call the next case starts with an empty record.
std::string fake_calls(const std::string& library) {
  void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return "(not loaded)";
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(h, "fake_qnn_calls"));
  std::string calls = fn ? fn() : "(no fake_qnn_calls)";
  auto reset = reinterpret_cast<void (*)()>(dlsym(h, "fake_qnn_reset"));
  if (reset) reset();
  dlclose(h);
  return calls;
}

// -2 means the library is not loaded and -3 that the function is missing, both distinct from the
// fake's own -1.
int fake_log_level(const std::string& library) {
  void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return -2;
  auto fn = reinterpret_cast<int (*)()>(dlsym(h, "fake_qnn_log_level"));
  int level = fn ? fn() : -3;
  dlclose(h);
  return level;
}

// What was created is freed in reverse order, and nothing else: when the backend fails, just the
// log is freed. That case also shows how the message is built, from the level 1 lines, each cut at
// its line break and joined with "; ".
TEST(NpuDescribe, ModesOfTheProvider) {
  struct Case {
    const char* mode;
    int rc;
    std::string signature;
    std::string message;
    std::string calls;
  };
  const std::string all_frees = "deviceFree,backendFree,logFree";
  const Case cases[] = {
      {"ok", 0, "60,73,8,1,1", "untouched",
       "getProviders,logCreate,backendCreate,deviceCreate,deviceGetPlatformInfo,"
       "deviceFreePlatformInfo," + all_frees},
      {"backend_fails", -1, "untouched",
       "backendCreate failed (QNN error 1002): fake message at level 1; HTP backend is busy; "
       "and 2 more",
       "getProviders,logCreate,backendCreate,logFree"},
      {"no_npu", -1, "untouched", "QNN finds no NPU on the chip",
       "getProviders,logCreate,backendCreate,deviceCreate,deviceGetPlatformInfo,"
       "deviceFreePlatformInfo," + all_frees},
      {"no_info", -1, "untouched", "QNN describes no chip here",
       "getProviders,logCreate,backendCreate,deviceCreate,deviceGetPlatformInfo," + all_frees},
      {"old_api", -1, "untouched", "no QNN HTP library: no provider of QNN 2", "getProviders"},
  };
  ProgramFolder program;
  // An empty PATH keeps a real QNN library on the machine from being found.
  EnvOverride env("PATH", "");
  env.set("ZELVOR_QNN_LOG", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    env.set("FAKE_QNN_MODE", c.mode);
    Result r = describe(program.place());
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.signature, c.signature);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(fake_calls(program.library()), c.calls);
  }
}

// The wording depends on the place: the flag set to false adds "or the program", and an empty path
// becomes "this program".
TEST(NpuDescribe, LibraryMissingEverywhere) {
  TempDir dir;
  EnvOverride env("PATH", "");
  std::string program = (dir / "zelvor-cli").string();
  EXPECT_EQ(describe({program, true}).message,
            "no QNN HTP library: libQnnHtp.so is not beside " + program + " or on PATH");
  EXPECT_EQ(describe({program, false}).message,
            "no QNN HTP library: libQnnHtp.so is not beside " + program +
                " or the program, or on PATH");
  EXPECT_EQ(describe({"", true}).message,
            "no QNN HTP library: libQnnHtp.so is not beside this program or on PATH");

  // The real entry names the running program.
  char self[PATH_MAX];
  // Resolves the link to the path of the running test, which the message is expected to name.
  ASSERT_TRUE(realpath("/proc/self/exe", self));
  char msg[1024];
  char sig[64];
  EXPECT_EQ(npu_describe(sig, sizeof sig, msg, sizeof msg), -1);
  EXPECT_EQ(std::string(msg),
            std::string("no QNN HTP library: libQnnHtp.so is not beside ") + self + " or on PATH");
}

TEST(NpuDescribe, LibraryThatDoesNotLoad) {
  TempDir dir;
  test::write_file(dir / "libQnnHtp.so", "not a shared object");
  EnvOverride env("PATH", "");
  Result r = describe({(dir / "zelvor-cli").string(), true});
  EXPECT_EQ(r.rc, -1);
  std::string prefix = "no QNN HTP library: " + (dir / "libQnnHtp.so").string() +
                       " did not load (error ";
  // The error number depends on the system, so the text before it and the closing bracket are
  // compared instead.
  EXPECT_EQ(r.message.substr(0, prefix.size()), prefix) << r.message;
  EXPECT_EQ(r.message.back(), ')');
}

// The broken file in work/bin is a trap. If the relative entry "bin" were searched from the
// current folder, the message would say that the library did not load rather than that it was not
// found.
TEST(NpuDescribe, SearchesAbsolutePathEntriesOnly) {
  ProgramFolder good;
  TempDir work;
  fs::create_directories(work / "bin");
  test::write_file(work / "bin" / "libQnnHtp.so", "broken");
  fs::path old_cwd = fs::current_path();
  fs::current_path(work.path());
  EnvOverride env("FAKE_QNN_MODE", "ok");
  TempDir elsewhere;
  std::string program = (elsewhere / "zelvor-cli").string();

  env.set("PATH", "bin");
  EXPECT_EQ(describe({program, true}).message,
            "no QNN HTP library: libQnnHtp.so is not beside " + program + " or on PATH");

  // The relative entry is skipped, the folder that does not exist is passed over, and the third
  // entry has the library.
  env.set("PATH", "bin:/nonexistent/folder:" + good.dir.path().string());
  Result r = describe({program, true});
  EXPECT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.signature, "60,73,8,1,1");
  // The current folder belongs to the whole process, so it is put back before the temporary one
  // goes away.
  fs::current_path(old_cwd);
}

// At least level 2 is asked for even when less is printed: "1" asks for 2 and prints 1. "9" is
// brought down to 5, and a word that is no number acts like an unset variable.
TEST(NpuDescribe, LogLevelAskedAndPrinted) {
  struct Case {
    std::optional<std::string> env;
    int asked;
    int printed_up_to;  // levels 1..n are printed
  };
  const Case cases[] = {
      {std::nullopt, 2, 0}, {"1", 2, 1}, {"3", 3, 3}, {"9", 5, 5}, {"verbose", 2, 0},
  };
  ProgramFolder program;
  EnvOverride env("PATH", "");
  env.set("FAKE_QNN_MODE", "ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    env.set("ZELVOR_QNN_LOG", c.env);
    testing::internal::CaptureStderr();
    Result r = describe(program.place());
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(fake_log_level(program.library()), c.asked);
    std::string expected;
    for (int level = 1; level <= c.printed_up_to; ++level)
      expected += "qnn: fake message at level " + std::to_string(level) + "\n";
    EXPECT_EQ(printed, expected);
    // Called for its reset: the level goes back to -1, so the next case cannot pass on the level
    // left by this one.
    fake_calls(program.library());
  }
}

// Of the 16 bytes one goes to the terminator, which leaves the first 15 characters of the message.
TEST(NpuDescribe, MessagesAreCutToTheBuffer) {
  TempDir dir;
  EnvOverride env("PATH", "");
  char msg[16];
  char sig[4];
  EXPECT_EQ(qnn::describe_with({(dir / "p").string(), true}, sig, sizeof sig, msg, sizeof msg), -1);
  EXPECT_EQ(std::string(msg), "no QNN HTP libr");
}

}  // namespace
}  // namespace zelvor
