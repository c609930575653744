#pragma once
#include <functional>
#include <optional>
#include <string>

namespace zelvor {

enum class ProxyScheme { http, socks4, socks4a, socks5 };

struct Proxy {
  ProxyScheme scheme = ProxyScheme::http;
  std::string host;
  int port = 80;
  std::string user;      // secret: never shown
  std::string password;  // secret: never shown
  // "scheme://host:port" without the credentials, for the HTTP client.
  std::string address() const;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_env();

// A proxy value as the variables hold it; nullopt when it does not parse.
std::optional<Proxy> parse_proxy(std::string value);

// Whether NO_PROXY's list sends `host` (lower-case, without port) direct.
bool no_proxy_matches(const std::string& list, const std::string& host);

// The proxy for `url` by HTTP_PROXY / HTTPS_PROXY, ALL_PROXY and NO_PROXY (each upper-case,
// then lower-case); nullopt means direct.
std::optional<Proxy> choose_proxy(const std::string& url, const EnvLookup& env = process_env());

}  // namespace zelvor
