/*
 * Fetches a file over HTTP with libcurl into an already open partial file, resuming where the
 * server allows it. transfer() builds a Context for each request, and request_once() gives it to
 * libcurl, whose header, body and progress callbacks share it. The header callback records the
 * latest response head, decide() judges it once and sets the file's length and position, and the
 * body callback then appends. A callback stops the transfer by storing its result in the Context
 * and returning a value that libcurl takes as an abort; request_once() looks there before it looks
 * at libcurl's own code.
 */
#include "download/transfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "download/model_url.h"
#include "download/proxy.h"
#include "download/user_agent.h"
#include "model/plain_file.h"

namespace zelvor {
namespace {

constexpr long kChunkBytes = 262'144;

void init_curl_once() {
  static std::once_flag once;
  // Global setup has to be finished before a handle is used; call_once also makes threads that
  // arrive meanwhile wait for it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Used when the status line brings no phrase, as with HTTP/2.
std::string reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// The state of one request, reached by the callbacks through their user pointer. It holds
// references, so the request, the flags and the progress function must outlive it.
struct Context {
  const DownloadRequest& request;
  int fd;
  // Where the request asks to start; decide() sets it to 0 when the response does not continue
  // from there.
  uint64_t offset;
  DownloadFlags& flags;
  const std::function<void(uint64_t)>& progress;
  std::string host;
  // The latest response's head, as the header callback sees it; status 0 while none came.
  long status = 0;
  std::string reason;
  std::string content_range;
  bool decided = false;
  bool restart_whole = false;  // 416 to a ranged request: emptied, ask again from 0
  // Bytes present in the file, those kept from earlier attempts included; valid once decide() has
  // accepted the response.
  uint64_t done = 0;
  // Set as soon as a callback or check knows the result; while it is empty, libcurl's return code
  // counts.
  std::optional<Attempt> outcome;

  void fail(std::string key, std::string detail, bool transient) {
    outcome = Attempt{AttemptEnd::failed, DownloadError{std::move(key), host, std::move(detail),
                                                        transient}};
  }
  void save_failed(int error_number) {
    outcome = Attempt{AttemptEnd::failed, save_error(request, request.part_path, error_number)};
  }
};

// `prefix` must be lower-case, since only the characters of `s` are converted.
bool starts_with_ci(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a 1xx) replaces what came before; a 1xx is never
    // the answer, so it leaves none.
    c->status = 0;
    c->content_range.clear();
    c->reason.clear();
    size_t sp = line.find(' ');
    if (sp != std::string::npos) {
      // "HTTP/1.1 404 Not Found" gives 404 from after the first space and the reason from after
      // the second.
      long status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
      if (status >= 200) c->status = status;
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos && status >= 200) c->reason = trim(line.substr(sp2 + 1));
    }
  } else if (starts_with_ci(line, "content-range:")) {
    c->content_range = trim(line.substr(14));
  }
  return size * count;
}

// Looks at the final response once, before its body is written.
void decide(Context& c) {
  c.decided = true;
  if (c.status >= 400) {
    // The bytes held do not fit what the server has, so they are dropped. At offset 0 no range was
    // sent, and a 416 is then handled like other 4xx answers.
    if (c.status == 416 && c.offset != 0) {
      if (::ftruncate(c.fd, 0) != 0) c.save_failed(errno);
      else c.restart_whole = true;
      return;
    }
    std::string reason = c.reason.empty() ? reason_phrase(c.status) : c.reason;
    std::string detail = std::to_string(c.status) + " " + reason;
    // A 4xx is permanent, except 429, which like a 5xx may pass with time and is worth another
    // try.
    if (c.status < 500 && c.status != 429) c.fail("download.not_found", detail, false);
    else c.fail("download.not_answering", detail, true);
    return;
  }
  // At offset 500 the range must begin with "bytes 500-"; the dash keeps 5000 from matching. With
  // a plain 200 the body is the whole file and is written from byte 0.
  std::string expected = "bytes " + std::to_string(c.offset) + "-";
  if (!(c.status == 206 && c.content_range.rfind(expected, 0) == 0)) c.offset = 0;
  // Truncating removes old bytes that the new body replaces. The seek is needed as well, because
  // ftruncate does not move the file position.
  if (::ftruncate(c.fd, static_cast<off_t>(c.offset)) != 0 ||
      ::lseek(c.fd, static_cast<off_t>(c.offset), SEEK_SET) < 0) {
    c.save_failed(errno);
    return;
  }
  c.done = c.offset;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  size_t n = size * count;
  if (!c->decided) decide(*c);
  // Returning fewer bytes than were offered makes libcurl end the transfer with a write error.
  if (c->outcome || c->restart_whole) return 0;
  // Checked before writing: this chunk is dropped, and a later attempt can ask for it again from
  // the file's length.
  if (c->flags.pause_requested) {
    c->outcome = Attempt{AttemptEnd::paused, std::nullopt};
    return 0;
  }
  // Such content can't be the expected file, so nothing is kept to resume from. With a size of
  // 1000 and 900 bytes present, a chunk of 200 ends here unwritten.
  if (c->done + n > c->request.size) {
    if (::ftruncate(c->fd, 0) != 0) {
      c->save_failed(errno);
      return 0;
    }
    c->fail("download.too_much", "more than " + std::to_string(c->request.size) + " bytes", false);
    return 0;
  }
  if (!write_all(c->fd, std::string_view(data, n))) {
    c->save_failed(errno);
    return 0;
  }
  c->done += n;
  c->progress(c->done);
  if (c->flags.cancel_requested) {
    c->outcome = Attempt{AttemptEnd::cancelled, std::nullopt};
    return 0;
  }
  return n;
}

// Lets a pause or cancel end a transfer that is waiting for data.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Context*>(user);
  if (c->outcome) return 1;
  if (c->flags.pause_requested) c->outcome = Attempt{AttemptEnd::paused, std::nullopt};
  else if (c->flags.cancel_requested) c->outcome = Attempt{AttemptEnd::cancelled, std::nullopt};
  // A nonzero value makes libcurl abort the transfer.
  return c->outcome ? 1 : 0;
}

// Frees the handle on each way out of request_once().
struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

// One request; nullopt asks for the same again from offset 0.
std::optional<Attempt> request_once(Context& c) {
  Easy easy;
  if (!easy.h) return Attempt{AttemptEnd::failed, DownloadError{"download.cant_reach", c.host,
                                                                "the HTTP client did not start",
                                                                true}};
  CURL* h = easy.h;
  char error_text[CURL_ERROR_SIZE] = "";
  std::string agent = user_agent();
  std::string range = std::to_string(c.offset) + "-";
  curl_easy_setopt(h, CURLOPT_URL, c.request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  // No overall limit; 30 s without a byte ends the read.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kChunkBytes);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // A proxy's answer to CONNECT is not the server's: keep it from the header callback.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &c);
  // Progress calls are off by default; without this on_tick would not run, and a stalled transfer
  // would not notice a pause.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (c.offset != 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());

  // The proxy is ours to choose: an empty proxy and an empty bypass list keep libcurl
  // from reading the environment itself.
  std::optional<Proxy> proxy = choose_proxy(c.request.url);
  std::string proxy_address = proxy ? proxy->address() : "";
  curl_easy_setopt(h, CURLOPT_PROXY, proxy_address.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (proxy) {
    long type = proxy->scheme == ProxyScheme::http      ? CURLPROXY_HTTP
                : proxy->scheme == ProxyScheme::socks4  ? CURLPROXY_SOCKS4
                : proxy->scheme == ProxyScheme::socks4a ? CURLPROXY_SOCKS4A
                                                        : CURLPROXY_SOCKS5;
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, type);
    // The credentials are already decoded and go in as separate options, so a colon in the user
    // name does not split them.
    if (!proxy->user.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  }

  CURLcode rc = curl_easy_perform(h);
  // When a callback stopped the transfer, rc reports only the abort; the reason is in the outcome.
  if (c.outcome) return c.outcome;
  if (c.restart_whole) return std::nullopt;
  std::string why = error_text[0] ? error_text : curl_easy_strerror(rc);
  if (rc != CURLE_OK) {
    // A redirect's status is stale once it has been followed (or refused past the limit):
    // the server's own answer never came.
    if (c.status == 0 || (!c.decided && c.status >= 300 && c.status < 400)) {
      c.fail("download.cant_reach", why, true);
      return c.outcome;
    }
    // The head came but no body: a 404 whose connection then broke is still reported as a 404, not
    // as a lost connection.
    if (!c.decided) decide(c);
    if (c.outcome) return c.outcome;
    if (c.restart_whole) return std::nullopt;
    c.fail("download.connection_lost", why, true);
    return c.outcome;
  }
  // An empty body does not have to reach on_body, so the status may still be unjudged here.
  if (!c.decided) decide(c);
  if (c.outcome) return c.outcome;
  if (c.restart_whole) return std::nullopt;
  // A transfer that libcurl finds complete can still be shorter than the expected size, for
  // instance when the server's own copy is.
  if (c.done >= c.request.size) return Attempt{AttemptEnd::complete, std::nullopt};
  c.fail("download.connection_lost",
         "it ended at " + std::to_string(c.done) + " of " + std::to_string(c.request.size) +
             " bytes",
         true);
  return c.outcome;
}

}  // namespace

DownloadError save_error(const DownloadRequest& request, const std::filesystem::path& path,
                         int error_number) {
  // A used-up quota is reported like a full disk.
  bool full = error_number == ENOSPC || error_number == EDQUOT;
  return DownloadError{full ? "download.disk_full" : "download.cant_save",
                       url_authority(request.url),
                       path.string() + "\n" + std::strerror(error_number), false};
}

Attempt transfer(const DownloadRequest& request, int fd, uint64_t offset, DownloadFlags& flags,
                 const std::function<void(uint64_t)>& progress) {
  init_curl_once();
  for (;;) {
    // Built anew for each round, so that `decided` and the 416's status do not carry over.
    Context c{request, fd, offset, flags, progress, url_authority(request.url)};
    std::optional<Attempt> result = request_once(c);
    if (!result) {
      // Emptied after a 416; the request from 0 carries no range, so this happens once.
      offset = 0;
      continue;
    }
    if (result->error) {
      result->error->detail += "\nGET " + request.url;
      // This offset is the one that was asked for; the one in the Context may have been set to 0
      // since.
      if (offset != 0) result->error->detail += "\nRange: bytes=" + std::to_string(offset) + "-";
    }
    return *result;
  }
}

}  // namespace zelvor
