/*
 * Builds a model file's download address from a base, the first twelve digest digits and the file
 * name, and picks the host part out of an address.
 */
#include "download/model_url.h"

#include <cstdlib>

#include "util/utf8.h"

namespace zelvor {

std::string model_url(const ModelFile& file) {
  const char* env = std::getenv("ZELVOR_MODEL_BASE");
  std::string base = env && utf8_valid(env) ? env : kDefaultModelBase;
  if (base.empty() || base.back() != '/') base += '/';
  return base + file.sha256.substr(0, 12) + "/" + file.name;
}

// A port stays in the result, and an address without a scheme is read from its start.
std::string url_authority(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace zelvor
