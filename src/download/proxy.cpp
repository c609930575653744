/*
 * Picks the proxy for a URL from environment variables and takes its value apart. choose_proxy
 * reads the variables through an EnvLookup, so their source can be replaced, and checks the URL's
 * host against the bypass list before it passes the value to parse_proxy. The resulting Proxy
 * keeps the decoded credentials apart from the host and port, and address() builds its text
 * without them.
 */
#include "download/proxy.h"

#include <cstdlib>

#include "download/model_url.h"
#include "util/lower_case.h"
#include "util/utf8.h"

namespace zelvor {
namespace {

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(space);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// Upper-case name, then lower-case; blank or invalid text counts as absent.
std::optional<std::string> variable(const EnvLookup& env, const std::string& upper) {
  for (const std::string& name : {upper, ascii_lower(upper)}) {
    std::optional<std::string> v = env(name);
    // A blank HTTP_PROXY therefore does not hide a filled http_proxy. The value goes back
    // untrimmed; parse_proxy trims it.
    if (v && utf8_valid(*v) && !trim(*v).empty()) return v;
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed or cut-off escape is copied as it stands: "a%40b" becomes "a@b", while "50%" stays
// "50%".
std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The host of a URL's authority, without user info or port, lower-cased.
std::string url_host(const std::string& url) {
  std::string authority = url_authority(url);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  // Brackets are handled before the port, since an IPv6 address has colons of its own:
  // "[::1]:8080" gives "::1".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return ascii_lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  size_t colon = authority.find(':');
  return ascii_lower(authority.substr(0, colon));
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    // A variable set to empty text gives an empty string, not nullopt.
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
}

std::string Proxy::address() const {
  const char* s = scheme == ProxyScheme::http      ? "http"
                  : scheme == ProxyScheme::socks4  ? "socks4"
                  : scheme == ProxyScheme::socks4a ? "socks4a"
                                                   : "socks5";
  // parse_proxy strips the brackets of an IPv6 host; without them here the port would run into the
  // address.
  bool v6 = host.find(':') != std::string::npos;
  return std::string(s) + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<Proxy> parse_proxy(std::string value) {
  value = trim(value);
  while (!value.empty() && value.back() == '/') value.pop_back();
  Proxy p;
  size_t sep = value.find("://");
  if (sep != std::string::npos) {
    std::string scheme = ascii_lower(value.substr(0, sep));
    value = value.substr(sep + 3);
    if (scheme == "http") p.scheme = ProxyScheme::http;
    else if (scheme == "socks4") p.scheme = ProxyScheme::socks4;
    else if (scheme == "socks4a") p.scheme = ProxyScheme::socks4a;
    else if (scheme == "socks" || scheme == "socks5") p.scheme = ProxyScheme::socks5;
    else return std::nullopt;
  }
  // The default depends on the scheme, so it is set once that is known; a port in the value
  // replaces it below. A value without a scheme counts as http, port 80.
  p.port = p.scheme == ProxyScheme::http ? 80 : 1080;
  size_t at = value.rfind('@');
  if (at != std::string::npos) {
    std::string credentials = value.substr(0, at);
    value = value.substr(at + 1);
    // Split at the first colon and decoded only afterwards: the password may hold colons, and an
    // encoded colon in the user name is not taken for the separator.
    size_t colon = credentials.find(':');
    p.user = percent_decode(credentials.substr(0, colon));
    if (colon != std::string::npos) p.password = percent_decode(credentials.substr(colon + 1));
    if (p.user.empty()) return std::nullopt;
  }
  std::string port;
  if (!value.empty() && value[0] == '[') {
    size_t close = value.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = value.substr(1, close - 1);
    std::string rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    // An IPv6 address needs brackets: "fe80::1" leaves ":1" as the port, which the digit check
    // refuses.
    size_t colon = value.find(':');
    p.host = value.substr(0, colon);
    if (colon != std::string::npos) {
      port = value.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (p.host.empty() || p.host.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  if (!port.empty()) {
    // At most five digits keep atoi within int; 99999 passes here and is refused by the range
    // check.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    p.port = std::atoi(port.c_str());
    if (p.port < 1 || p.port > 65535) return std::nullopt;
  }
  return p;
}

bool no_proxy_matches(const std::string& list, const std::string& host) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = trim(list.substr(start, end - start));
    start = end + 1;
    // Leading dots are dropped, so ".example.com" and "example.com" both cover the domain and the
    // names under it.
    size_t dots = entry.find_first_not_of('.');
    entry = dots == std::string::npos ? "" : ascii_lower(entry.substr(dots));
    if (entry.empty()) continue;
    if (entry == "*" || entry == host) return true;
    // The dot in front makes the match end at a label: "example.com" covers "api.example.com" but
    // not "badexample.com".
    std::string suffix = "." + entry;
    if (host.size() > suffix.size() &&
        host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

std::optional<Proxy> choose_proxy(const std::string& url, const EnvLookup& env) {
  bool plain = url.rfind("http://", 0) == 0;
  std::optional<std::string> value = variable(env, plain ? "HTTP_PROXY" : "HTTPS_PROXY");
  if (!value) value = variable(env, "ALL_PROXY");
  if (!value) return std::nullopt;
  // Read without variable(), so a NO_PROXY that is set but blank still counts: no_proxy is not
  // consulted, and nothing is bypassed.
  std::optional<std::string> bypass = env("NO_PROXY");
  if (!bypass) bypass = env("no_proxy");
  if (bypass && no_proxy_matches(*bypass, url_host(url))) return std::nullopt;
  // A value that does not parse gives nullopt as well; ALL_PROXY is not tried in its place.
  return parse_proxy(*value);
}

}  // namespace zelvor
