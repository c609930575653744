#include <gtest/gtest.h>

#include "download/worker.h"
#include "download_fixture.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A redirect or a proxy's answer to CONNECT is not the server's answer: when the transfer
// fails after one, nothing came back from the server, and the partial file stays as it was.
TEST(DownloadFinalResponse, FailureAfterAnIntermediateAnswer) {
  test::DownloadFixture f;
  test::HttpProxy proxy;
  ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
  const std::string nobody = "127.0.0.1:" + std::to_string(test::free_loopback_port());
  const std::string self = f.server.base() + "abcdef012345/m.zvm";
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto to = [](const std::string& url) { return json{{"kind", "redirect"}, {"to", url}}; };
  struct Case {
    const char* name;
    json steps;
    std::string url;    // empty: the server's own
    bool tunnel;        // through the HTTP proxy, by CONNECT
    std::string detail; // a part of the detail
  };
  const Case cases[] = {
      {"a redirect to nobody", json::array({to("http://" + nobody + "/x/m.zvm")}), "", false,
       ""},
      {"five redirects, the last to nobody",
       json::array({to(self), to(self), to(self), to(self), to("http://" + nobody + "/m.zvm")}),
       "", false, ""},
      {"one redirect too many",
       json::array({to(self), to(self), to(self), to(self), to(self), to(self)}), "", false,
       "redirects"},
      {"a tunnel to a server that speaks no TLS", json::array(),
       "https://" + f.server.authority() + "/abcdef012345/m.zvm", true, ""},
      {"a tunnel to nobody", json::array(), "https://" + nobody + "/abcdef012345/m.zvm", true,
       ""},
  };
  const std::string kept = f.bytes.substr(0, 100'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.env.set("HTTPS_PROXY", c.tunnel ? std::optional<std::string>(proxy_url) : std::nullopt);
    f.next_case({{"steps", c.steps}, {"then", {{"kind", "serve"}}}});
    test::TempDir folder;
    DownloadRequest r = f.request_into(folder.path());
    if (!c.url.empty()) r.url = c.url;
    test::write_file(r.part_path, kept);
    DownloadStatus status(r);
    // One attempt: the first wait pauses the download.
    auto path = run_download(r, status, {}, [](double, DownloadFlags&) { return WaitEnd::paused; });
    EXPECT_FALSE(path);
    StatusSnapshot s = status.snapshot();
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->key, "download.cant_reach") << render_download_error(*s.error);
    EXPECT_NE(s.error->detail.find(c.detail), std::string::npos) << s.error->detail;
    EXPECT_TRUE(s.error->transient);
    EXPECT_EQ(test::read_file(r.part_path) == kept, true)
        << fs::file_size(r.part_path) << " bytes left";
  }
}

}  // namespace
}  // namespace zelvor
