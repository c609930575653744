#pragma once
#include <optional>
#include <string>
#include <vector>

#include "model/catalog.h"
#include "model/platform_info.h"

namespace zelvor {

// An accelerator edition that failed on a machine, as the desktop application records it.
struct Refusal {
  std::string model;
  std::string edition;
  std::string encoder;  // the encoder file's expected SHA-256
  std::string here;
  std::string why;
};

// 1 for the CPU edition, 2 or 3 for an accelerator edition that suits `platform`, none otherwise.
std::optional<int> edition_rank(const Edition& edition, const PlatformInfo& platform);

// The best-ranked edition not refused on this machine; the earliest wins a tie.
const Edition& choose_edition(const CatalogModel& model, const std::vector<Refusal>& refusals,
                              const PlatformInfo& platform = platform_info());

}  // namespace zelvor
