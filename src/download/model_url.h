#pragma once
#include <string>

#include "model/catalog.h"

namespace zelvor {

constexpr const char* kDefaultModelBase = "https://models.zelvor.app/";

// ZELVOR_MODEL_BASE (or the default), "/" ended, then 12 digest characters, "/", the name.
std::string model_url(const ModelFile& file);

// The authority of a URL: what follows "://" up to the next "/".
std::string url_authority(const std::string& url);

}  // namespace zelvor
