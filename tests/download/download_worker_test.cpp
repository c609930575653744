/*
 * Runs whole downloads against a scripted local server and checks what is left on disk, which
 * requests arrived, and how each failure is classed and worded. A scenario has to be set before
 * the download starts: its steps answer one request each, and "then" answers the requests after
 * them. Tests of the worker itself go through run(), which collects the reports and the final
 * status; tests of the user's messages call download_with_progress and read its error and its
 * stream. Pauses between attempts are recorded rather than slept, except in the one test that
 * waits for real.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "download/download_with_progress.h"
#include "download/worker.h"
#include "download_fixture.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::DownloadFixture;

// What one run left behind: `path` is empty unless the file was placed, `status` is the state
// after the end, and `reports` holds the snapshots in the order they came.
struct Outcome {
  std::optional<fs::path> path;
  StatusSnapshot status;
  std::vector<StatusSnapshot> reports;
};

// Runs one download with recorded waits. `extra` gets the same flags as the worker's reporter, so
// a test can cancel or pause from inside a report.
Outcome run(DownloadFixture& f, const DownloadRequest& r, Reporter extra = {}) {
  DownloadStatus status(r);
  Outcome out;
  out.path = run_download(
      r, status,
      [&](const StatusSnapshot& s, DownloadFlags& flags) {
        // Kept before `extra` runs, so the list also holds the report on which a test asks to
        // stop.
        out.reports.push_back(s);
        if (extra) extra(s, flags);
      },
      f.recording_waiter());
  // Taken only after run_download has returned, so it shows the final state.
  out.status = status.snapshot();
  return out;
}

// A brace list of pairs that begin with a string becomes a JSON object; this is why lists of steps
// are spelt out with json::array.
json step(const char* kind) { return {{"kind", kind}}; }

TEST(Download, ResumesAndRecovers) {
  struct Case {
    const char* name;
    std::optional<std::string> partial;  // what the partial file holds first
    json steps;
    // One entry for each request expected: nullopt stands for a request without the header, and an
    // empty list for no request at all.
    std::vector<std::optional<std::string>> ranges;  // the Range header of each request
  };
  DownloadFixture f;
  const std::string& whole = f.bytes;
  const std::string half = whole.substr(0, 100'000);
  // Each row must end with the same whole file. A partial file of 100,000 bytes asks from offset
  // 100000, its first missing byte. One of the full size is only checked and placed, and a longer
  // one is dropped and fetched from the start. After a redirect the Range header has to be sent
  // again to the new address.
  const Case cases[] = {
      {"fresh", std::nullopt, json::array(), {std::nullopt}},
      {"resumed", half, json::array(), {"bytes=100000-"}},
      {"exact size: no request", whole, json::array(), {}},
      {"longer than the size: whole again", whole + "junk", json::array(), {std::nullopt}},
      {"server ignores Range", half, json::array({step("ignore_range")}), {"bytes=100000-"}},
      {"206 at the wrong offset", half, json::array({step("wrong_range")}), {"bytes=100000-"}},
      {"resumed through a redirect", half,
       json::array({{{"kind", "redirect"}, {"to", f.server.base() + "abcdef012345/m.zvm"}}}),
       {"bytes=100000-", "bytes=100000-"}},
      {"416 to a range: whole in the same attempt", std::string(100'000, 'z'),
       json::array({{{"kind", "status"}, {"code", 416}}}), {"bytes=100000-", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no partial or finished file of an earlier row can change the
    // outcome.
    test::TempDir folder;
    f.next_case({{"steps", c.steps}, {"then", step("serve")}});
    DownloadRequest r = f.request_into(folder.path());
    if (c.partial) test::write_file(r.part_path, *c.partial);
    Outcome result = run(f, r);
    ASSERT_EQ(result.path, r.dest_path) << (result.status.error ? render_download_error(*result.status.error) : "");
    EXPECT_EQ(result.status.state, DownloadState::done);
    // Compared before the macro sees it, so a mismatch prints "false" and not the whole file.
    EXPECT_EQ(test::read_file(r.dest_path) == f.bytes, true);
    EXPECT_EQ(test::read_file(r.dest_path.string() + ".sha256"), r.sha256 + "\n");
    EXPECT_FALSE(fs::exists(r.part_path));
    // No pause was taken: the redirect and the fallback after 416 both happen within one attempt.
    EXPECT_TRUE(f.waits.empty());
    std::vector<json> requests = f.server.requests();
    ASSERT_EQ(requests.size(), c.ranges.size());
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i]["path"], "/abcdef012345/m.zvm");
      // A missing header is logged as JSON null, which is turned into nullopt to compare with the
      // table.
      EXPECT_EQ(requests[i]["range"].is_null() ? std::nullopt
                                               : std::optional<std::string>(requests[i]["range"]),
                c.ranges[i]);
      EXPECT_EQ(requests[i]["agent"].get<std::string>().rfind("zelvor/0.9.8 (Linux; ", 0), 0u);
    }
  }
}

TEST(Download, PermanentFailures) {
  struct Case {
    const char* name;
    json steps;
    std::string key;
    std::string detail;       // before the request lines
    bool partial_kept;
  };
  DownloadFixture f;
  // The last row's body is ten bytes longer than the 300,000 asked for; the detail names the
  // expected size, not the size received.
  const Case cases[] = {
      {"404", json::array({{{"kind", "status"}, {"code", 404}}}), "download.not_found",
       "404 Not Found", true},
      {"403", json::array({{{"kind", "status"}, {"code", 403}}}), "download.not_found",
       "403 Forbidden", true},
      {"too much", json::array({{{"kind", "extra"}, {"bytes", 10}}}), "download.too_much",
       "more than 300000 bytes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    // A second request would be served the file, so a retry that should not happen would end in
    // success and fail the checks below.
    f.next_case({{"steps", c.steps}, {"then", step("serve")}});
    DownloadRequest r = f.request_into(folder.path());
    Outcome result = run(f, r);
    EXPECT_FALSE(result.path);
    EXPECT_EQ(result.status.state, DownloadState::failed);
    EXPECT_FALSE(result.status.will_retry);
    ASSERT_TRUE(result.status.error);
    EXPECT_EQ(result.status.error->key, c.key);
    EXPECT_EQ(result.status.error->host, f.server.authority());
    // The detail is the cause, then the request on a line of its own. There is no Range line, as
    // these downloads start without a partial file.
    EXPECT_EQ(result.status.error->detail, c.detail + "\nGET " + r.url);
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_TRUE(f.waits.empty());
    EXPECT_FALSE(fs::exists(r.dest_path));
    // An oversized body leaves an empty partial file behind.
    if (c.key == "download.too_much") {
      EXPECT_EQ(fs::file_size(r.part_path), 0u);
    }
  }
}

TEST(Download, RenderedNotFoundNamesTheRequest) {
  DownloadFixture f;
  f.server.scenario({{"steps", json::array()}, {"then", {{"kind", "status"}, {"code", 404}}}});
  DownloadRequest r = f.request();
  // Two bytes on disk make the request start at offset 2, and the message has to show that range.
  test::write_file(r.part_path, "12");
  std::ostringstream err;
  Result<fs::path> got = download_with_progress(r, err, false, f.recording_waiter());
  ASSERT_FALSE(got);
  // The lines of the detail are joined with "; " inside the brackets.
  EXPECT_EQ(got.error(), "Model not found (404 Not Found; GET " + r.url + "; Range: bytes=2-)");
  // The final failure is returned and not printed, so a caller that prints it shows it once.
  EXPECT_EQ(err.str(), "");
}

TEST(Download, WrongDigestDeletesThePartialFile) {
  DownloadFixture f;
  DownloadRequest r = f.request();
  // Only the expected digest is changed. The transfer itself succeeds and the check at its end
  // fails.
  r.sha256 = std::string(64, '0');
  Outcome result = run(f, r);
  EXPECT_FALSE(result.path);
  ASSERT_TRUE(result.status.error);
  EXPECT_EQ(result.status.error->key, "download.damaged");
  EXPECT_EQ(result.status.error->detail,
            "SHA-256 " + sha256_hex(f.bytes) + "\nexpected " + std::string(64, '0'));
  EXPECT_FALSE(result.status.will_retry);
  // A partial file of full size is not requested again, so keeping this one would make the next
  // download fail the same check without fetching anything.
  EXPECT_FALSE(fs::exists(r.part_path));
  EXPECT_FALSE(fs::exists(r.dest_path));
}

TEST(Download, BusyServerFiveTimesInARow) {
  DownloadFixture f;
  f.server.scenario({{"steps", json::array()}, {"then", {{"kind", "status"}, {"code", 503}}}});
  DownloadRequest r = f.request();
  test::write_file(r.part_path, f.bytes.substr(0, 1000));
  std::ostringstream err;
  Result<fs::path> got = download_with_progress(r, err, false, f.recording_waiter());
  ASSERT_FALSE(got);
  // Five tries have four pauses between them; the fifth failure ends the run instead of waiting 30
  // s.
  EXPECT_EQ(f.waits, (std::vector<double>{2, 4, 8, 16}));
  EXPECT_EQ(f.server.requests().size(), 5u);
  std::string text = f.server.authority() + " isn't answering (503 Service Unavailable; GET " +
                     r.url + "; Range: bytes=1000-)";
  EXPECT_EQ(got.error(), text + "\n5 tries in a row failed; `zelvor-cli download test-model` "
                                "again goes on from where this stopped");
  // One line for each failure that is followed by another try; the fifth is told only by the
  // returned error.
  std::string lines;
  for (int i = 0; i < 4; ++i) lines += text + " (trying again)\n";
  EXPECT_EQ(err.str(), lines);
  // The failed tries left the 1000 bytes alone, which the promise to go on from there depends on.
  EXPECT_EQ(test::read_file(r.part_path), f.bytes.substr(0, 1000));
}

TEST(Download, DataArrivingResetsTheWaitAndTheCount) {
  DownloadFixture f;
  json busy = {{"kind", "status"}, {"code", 503}};
  json drop = {{"kind", "drop"}, {"after", 5000}};
  // Without the reset the drop would be the fifth failure in a row and end the download. With it
  // the drop counts as the first, and the three busy answers after it bring the count to four.
  f.server.scenario({{"steps", json::array({busy, busy, busy, busy, drop, busy, busy, busy})},
                     {"then", step("serve")}});
  DownloadRequest r = f.request();
  std::ostringstream err;
  Result<fs::path> got = download_with_progress(r, err, false, f.recording_waiter());
  ASSERT_TRUE(got) << got.error();
  // After the dropped connection the wait is 2 s and the pauses grow again from there; the
  // count of failures starts over, so eight failures never make five in a row.
  EXPECT_EQ(f.waits, (std::vector<double>{2, 4, 8, 16, 2, 4, 8, 16}));
  EXPECT_EQ(test::read_file(r.dest_path) == f.bytes, true);
  std::vector<json> requests = f.server.requests();
  // Four busy answers, the drop, three more busy answers and the final serve.
  ASSERT_EQ(requests.size(), 9u);
  // Index 4 is the dropped request, so index 5 is the first one that can ask for the rest after
  // the 5000 bytes.
  EXPECT_EQ(requests[5]["range"], "bytes=5000-");
  EXPECT_NE(err.str().find("Connection lost ("), std::string::npos) << err.str();
}

TEST(Download, OneRealRetry) {
  DownloadFixture f;
  f.server.scenario({{"steps", json::array({{{"kind", "drop"}, {"after", 1000}}})},
                     {"then", step("serve")}});
  DownloadRequest r = f.request();
  DownloadStatus status(r);
  auto path = run_download(r, status, {});  // waits for real: 2 s after data arrived
  ASSERT_EQ(path, r.dest_path);
  EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(Download, CancelDeletesThePartialFile) {
  DownloadFixture f;
  f.server.scenario({{"steps", json::array({{{"kind", "slow"}, {"chunk", 20000}}})},
                     {"then", step("serve")}});
  DownloadRequest r = f.request();
  // Waits for the first bytes before it cancels, so the download is stopped midway and not before
  // it began.
  Outcome result = run(f, r, [](const StatusSnapshot& s, DownloadFlags& flags) {
    if (s.done > 0) flags.cancel_requested = true;
  });
  EXPECT_EQ(result.status.state, DownloadState::cancelled);
  EXPECT_FALSE(fs::exists(r.part_path));
  EXPECT_FALSE(fs::exists(r.dest_path));
}

// The same run as the cancel test except for the flag: cancelling removes the partial file,
// pausing keeps it for a later download.
TEST(Download, PauseKeepsThePartialFile) {
  DownloadFixture f;
  f.server.scenario({{"steps", json::array({{{"kind", "slow"}, {"chunk", 20000}}})},
                     {"then", step("serve")}});
  DownloadRequest r = f.request();
  Outcome result = run(f, r, [](const StatusSnapshot& s, DownloadFlags& flags) {
    if (s.done > 0) flags.pause_requested = true;
  });
  EXPECT_EQ(result.status.state, DownloadState::paused);
  ASSERT_TRUE(fs::exists(r.part_path));
  uint64_t kept = fs::file_size(r.part_path);
  EXPECT_GT(kept, 0u);
  // Less than the whole size shows that the pause took effect before the transfer ended.
  EXPECT_LT(kept, f.bytes.size());
}

TEST(Download, SaveErrors) {
  DownloadFixture f;
  test::write_file(f.dir / "blocker", "x");
  DownloadRequest r = f.request();
  // A regular file stands where a folder is needed, so the open fails for every user; permission
  // bits would not stop root.
  r.part_path = f.dir / "blocker" / "m.zvm.part";
  Outcome result = run(f, r);
  ASSERT_TRUE(result.status.error);
  EXPECT_EQ(result.status.error->key, "download.cant_save");
  // Only the path is compared, because the reason after it is the system's own wording.
  EXPECT_EQ(result.status.error->detail.rfind(r.part_path.string() + "\n", 0), 0u)
      << result.status.error->detail;
  // The partial file is opened before the server is asked, so a disk problem costs no request.
  EXPECT_TRUE(f.server.requests().empty());
}

// Whatever stands at the partial file's name that is not a regular file is left as it is,
// and what a link points to is neither followed nor made.
TEST(Download, PartialFileThatIsNoFile) {
  DownloadFixture f;
  struct Case {
    const char* name;
    // Puts the obstacle at `part`; `victim` is the path a link points to.
    std::function<void(const fs::path& part, const fs::path& victim)> make;
    // Whether `make` creates the victim, which decides if its content or its absence is checked.
    bool victim_exists;
  };
  // Opening a named pipe for writing can block until a reader comes, so the kind of file has to be
  // known before a plain open; otherwise that row could hang instead of failing.
  const Case cases[] = {
      {"a link to a file",
       [](const fs::path& part, const fs::path& victim) {
         test::write_file(victim, "precious");
         fs::create_symlink(victim, part);
       },
       true},
      {"a link to nothing",
       [](const fs::path& part, const fs::path& victim) { fs::create_symlink(victim, part); },
       false},
      {"a named pipe", [](const fs::path& part, const fs::path&) { ::mkfifo(part.c_str(), 0644); },
       false},
      {"a folder", [](const fs::path& part, const fs::path&) { fs::create_directory(part); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    // All rows share one server, so its log is emptied for the check that no request was made.
    f.server.clear_requests();
    DownloadRequest r = f.request_into(folder.path());
    const fs::path victim = folder / "victim";
    c.make(r.part_path, victim);
    Outcome result = run(f, r);
    ASSERT_TRUE(result.status.error);
    EXPECT_EQ(result.status.error->key, "download.cant_save");
    EXPECT_EQ(result.status.error->detail,
              r.part_path.string() +
                  "\nthis is not a regular file (a link, a folder or a pipe); move it away and "
                  "try again");
    EXPECT_FALSE(result.status.will_retry);
    EXPECT_TRUE(f.server.requests().empty());
    if (c.victim_exists) {
      EXPECT_EQ(test::read_file(victim) == "precious", true);
    } else {
      // Opening a dangling link for writing would create its target, so the target's absence shows
      // that the link was not followed.
      EXPECT_FALSE(fs::exists(victim));
    }
    EXPECT_FALSE(fs::exists(r.dest_path));
  }
}

// The digest sidecar is replaced, not written through whatever stands at its name.
TEST(Download, SidecarLinkIsReplaced) {
  DownloadFixture f;
  DownloadRequest r = f.request();
  const fs::path sidecar = r.dest_path.string() + ".sha256";
  test::write_file(f.dir / "victim", "precious");
  // Writing through this link would put the digest line into "victim".
  fs::create_symlink(f.dir / "victim", sidecar);
  Outcome result = run(f, r);
  ASSERT_EQ(result.path, r.dest_path);
  EXPECT_EQ(test::read_file(f.dir / "victim"), "precious");
  // is_symlink looks at the name itself and not at what it points to, so this shows that a plain
  // file has taken the link's place.
  EXPECT_FALSE(fs::is_symlink(sidecar));
  EXPECT_EQ(test::read_file(sidecar), r.sha256 + "\n");
}

TEST(Download, NobodyListening) {
  test::DirectEnv env;
  test::TempDir dir;
  int port = test::free_loopback_port();
  std::string authority = "127.0.0.1:" + std::to_string(port);
  DownloadRequest r{"m", "http://" + authority + "/abc/m.zvm", dir / "m.part", dir / "m", std::string(64, 'a'), 10};
  std::ostringstream err;
  std::vector<double> waits;
  // Answers `paused` before it records anything once a pause is asked for, so only the four waits
  // between the five tries are counted.
  Result<fs::path> got = download_with_progress(r, err, false, [&](double s, DownloadFlags& flags) {
    if (flags.pause_requested) return WaitEnd::paused;
    waits.push_back(s);
    return WaitEnd::elapsed;
  });
  ASSERT_FALSE(got);
  // Compared up to the bracket, as the reason inside it comes from the system.
  EXPECT_EQ(got.error().rfind("Can't reach " + authority + " (", 0), 0u) << got.error();
  EXPECT_EQ(waits.size(), 4u);
}

TEST(Download, UnknownDigestIsRefusedBeforeAnyRequest) {
  // The missing digest is caught while the request is built, so the caller gets a message with the
  // way out and no request to start a download with.
  Result<DownloadRequest> r = make_download_request("m", {"m.zvm", "", 5}, "/tmp", "/tmp/m.zvm");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "the catalog has no SHA-256 for m.zvm, so a download could not be checked: set "
            "ZELVOR_CATALOG to a file list that gives it");
}

}  // namespace
}  // namespace zelvor
