/*
 * Checks which edition of a model is chosen for a machine. edition_rank gives a number, or nullopt
 * where the edition is not offered, and choose_edition takes the highest rank after leaving out
 * editions that a matching refusal rules out. Most tests describe the machine in a hand-made
 * PlatformInfo, so Windows and Apple cases run anywhere; the last two ask the real machine and its
 * environment.
 */
#include <gtest/gtest.h>

#include <regex>

#include "../support/env_override.h"
#include "model/editions.h"

namespace zelvor {
namespace {

PlatformInfo windows(std::optional<std::string> signature, std::string build = "26100.1") {
  return {"windows", {0, 0}, make_here("windows", {0, 0}, build, "30.0.1"), signature};
}

// A missing edition also returns nullopt, which would look like "not offered", so it is recorded
// as a failure too and a misspelt name cannot pass unnoticed.
std::optional<int> rank_of(const CatalogModel& m, const std::string& edition,
                           const PlatformInfo& p) {
  for (const Edition& e : m.editions)
    if (e.name == edition) return edition_rank(e, p);
  ADD_FAILURE() << "no edition " << edition;
  return std::nullopt;
}

TEST(Editions, QnnRanksBySignature) {
  const CatalogModel m = builtin_catalog().models[0];
  struct Case {
    const char* signature;
    std::optional<int> x1e80100;
    std::optional<int> sc8480xp;
    const char* chosen;
  };
  // For qnn-x1e80100 the first row ranks 3. With 16 as the third field it still ranks 2, but with
  // 4 there, or 75 as the second field, it is not offered. The row 1,81,8,0,0 shows that rank 2
  // does not need the first and the last two fields to agree. Text that is no signature leaves the
  // cpu edition.
  const Case cases[] = {
      {"60,73,8,1,1", 3, std::nullopt, "qnn-x1e80100"},
      {"60,73,16,1,1", 2, std::nullopt, "qnn-x1e80100"},
      {"60,73,4,1,1", std::nullopt, std::nullopt, "cpu"},
      {"60,75,8,1,1", std::nullopt, std::nullopt, "cpu"},
      {"88,81,8,1,1", std::nullopt, 3, "qnn-sc8480xp"},
      {"1,81,8,0,0", std::nullopt, 2, "qnn-sc8480xp"},
      {"garbage", std::nullopt, std::nullopt, "cpu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    PlatformInfo p = windows(c.signature);
    EXPECT_EQ(rank_of(m, "qnn-x1e80100", p), c.x1e80100);
    EXPECT_EQ(rank_of(m, "qnn-sc8480xp", p), c.sc8480xp);
    // Phone editions are offered on android only, even for their exact signature.
    EXPECT_EQ(rank_of(m, "qnn-sm8750", p), std::nullopt);
    // The cpu edition ranks 1 whatever the signature, so it is the fallback and loses to an NPU
    // edition that has a rank.
    EXPECT_EQ(rank_of(m, "cpu", p), 1);
    EXPECT_EQ(choose_edition(m, {}, p).name, c.chosen);
  }
}

TEST(Editions, EqualRanksGoToTheEarlierEdition) {
  CatalogModel m = builtin_catalog().models[0];
  // Make the two Windows chips share an architecture so both rank 2.
  for (Edition& e : m.editions)
    if (e.name == "qnn-sc8480xp") e.npu_signature = "88,73,8,1,1";
  PlatformInfo p = windows("1,73,16,0,0");
  EXPECT_EQ(rank_of(m, "qnn-x1e80100", p), 2);
  EXPECT_EQ(rank_of(m, "qnn-sc8480xp", p), 2);
  EXPECT_EQ(choose_edition(m, {}, p).name, "qnn-x1e80100");
}

TEST(Editions, CoreMlByOsVersion) {
  const CatalogModel m = builtin_catalog().models[1];
  struct Case {
    const char* os;
    OsVersion version;
    std::optional<int> rank;
  };
  // CoreML needs the right system as well as a high enough version: Windows 99 gets no rank, and
  // neither does macOS 14.9, one step short of 15.
  const Case cases[] = {
      {"macos", {15, 0}, 3}, {"macos", {14, 9}, std::nullopt}, {"ios", {18, 1}, 3},
      {"ios", {17, 9}, std::nullopt}, {"windows", {99, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    PlatformInfo p{c.os, c.version, "x", std::nullopt};
    EXPECT_EQ(rank_of(m, "coreml", p), c.rank) << c.os << " " << c.version.major;
  }
}

TEST(Editions, RefusalsApplyOnlyUnderTheSameHere) {
  CatalogModel m = builtin_catalog().models[0];
  const std::string digest(64, 'e');
  // The built-in digests are empty, so the encoders are given one that a refusal can name.
  for (Edition& e : m.editions)
    if (e.encoder) e.encoder->sha256 = digest;
  PlatformInfo p = windows("60,73,8,1,1", "26100.1");
  std::string other_here = make_here("windows", {0, 0}, "22631.2", "30.0.1");
  // A refusal holds only if model id, edition, encoder digest and `here` all agree. Of the four
  // calls, just the second matches in full and falls back to cpu; the others each differ in one
  // part.
  EXPECT_EQ(choose_edition(m, {{m.id, "qnn-x1e80100", digest, other_here, "crashed"}}, p).name,
            "qnn-x1e80100");
  EXPECT_EQ(choose_edition(m, {{m.id, "qnn-x1e80100", digest, p.here, "crashed"}}, p).name, "cpu");
  // A new encoder file is offered again.
  EXPECT_EQ(choose_edition(m, {{m.id, "qnn-x1e80100", std::string(64, 'f'), p.here, ""}}, p).name,
            "qnn-x1e80100");
  EXPECT_EQ(choose_edition(m, {{"parakeet-tdt-0.6b-v3", "qnn-x1e80100", digest, p.here, ""}}, p)
                .name,
            "qnn-x1e80100");
}

TEST(Editions, ThisMachineRanksOnlyTheCpuEdition) {
  const PlatformInfo& p = platform_info();
  EXPECT_EQ(p.os, "linux");
  // The build part is matched loosely because it varies between machines. The question mark stands
  // where no NPU signature is known.
  EXPECT_TRUE(std::regex_match(p.here, std::regex("linux 0\\.0 0\\.9\\.8 build \\S+ npu \\?")))
      << p.here;
  for (const CatalogModel& m : builtin_catalog().models)
    for (const Edition& e : m.editions)
      EXPECT_EQ(edition_rank(e, p).has_value(), e.kind == EditionKind::cpu) << e.name;
}

}  // namespace
}  // namespace zelvor

namespace zelvor {
namespace {

TEST(NpuProbe, QuietUnlessAskedToLog) {
  test::EnvOverride env("PATH", "");
  // The variable may be set on the machine running the test, which would break the check for
  // silence.
  env.set("ZELVOR_QNN_LOG", std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(probe_npu(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  env.set("ZELVOR_QNN_LOG", "1");
  testing::internal::CaptureStderr();
  EXPECT_EQ(probe_npu(), std::nullopt);
  std::string printed = testing::internal::GetCapturedStderr();
  // Only the start is compared, since the folder named after it depends on where the program lies.
  EXPECT_EQ(printed.rfind("zelvor: no NPU: no QNN HTP library: libQnnHtp.so is not beside ", 0), 0u)
      << printed;
  EXPECT_EQ(printed.back(), '\n');
}

}  // namespace
}  // namespace zelvor
