#include <gtest/gtest.h>

#include "download/download_with_progress.h"
#include "download/worker.h"
#include "download_fixture.h"

namespace zelvor {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> fetch(test::DownloadFixture& f, const fs::path& folder) {
  DownloadRequest r = f.request_into(folder);
  DownloadStatus status(r);
  auto path = run_download(r, status, {}, f.recording_waiter());
  if (!path && status.snapshot().error)
    ADD_FAILURE() << render_download_error(*status.snapshot().error);
  return path;
}

TEST(DownloadProxy, HttpProxyAndNoProxy) {
  test::DownloadFixture f;
  test::HttpProxy proxy;
  ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
  f.env.set("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));

  test::TempDir a;
  ASSERT_TRUE(fetch(f, a.path()));
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["via"].is_string()) << requests[0].dump();  // the proxy says so

  f.env.set("NO_PROXY", "localhost, .127.0.0.1,other");
  f.server.clear_requests();
  test::TempDir b;
  ASSERT_TRUE(fetch(f, b.path()));
  requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["via"].is_null()) << requests[0].dump();
}

TEST(DownloadProxy, CredentialsStayOutOfMessages) {
  test::DownloadFixture f;
  int closed = test::free_loopback_port();
  f.env.set("HTTP_PROXY", "http://ann:s3cret-pw@127.0.0.1:" + std::to_string(closed));
  DownloadRequest r = f.request();
  std::ostringstream err;
  Result<fs::path> got = download_with_progress(r, err, true, f.recording_waiter());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().find("s3cret"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().find("ann"), std::string::npos) << got.error();
  EXPECT_EQ(err.str().find("s3cret"), std::string::npos);
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(DownloadProxy, Socks5Proxy) {
  test::DownloadFixture f;
  test::SocksProxy proxy;
  ASSERT_TRUE(proxy.running()) << "danted did not start";
  f.env.set("ALL_PROXY", "socks5://127.0.0.1:" + std::to_string(proxy.port()));
  test::TempDir a;
  ASSERT_TRUE(fetch(f, a.path()));
  EXPECT_EQ(f.server.requests().size(), 1u);
  // The proxy logged the connection it made to the server.
  std::string server_port = f.server.authority().substr(std::string("127.0.0.1:").size());
  std::string log = proxy.log();
  EXPECT_NE(log.find("127.0.0.1." + server_port), std::string::npos) << log;
}

}  // namespace
}  // namespace zelvor
