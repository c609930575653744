/*
 * Picks the edition of a model that suits a machine best. edition_rank scores one edition against
 * the platform, leaving QNN signatures to qnn_rank, and no score means it can't run there.
 * choose_edition keeps the highest score after dropping accelerator editions with a matching
 * refusal, and falls back on the CPU edition.
 */
#include "model/editions.h"

#include <sstream>

namespace zelvor {
namespace {

std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

// A whole number, or nullopt for anything else.
std::optional<unsigned long long> number(const std::string& s) {
  // Nineteen digits at most: even nineteen nines stay below 2^64, so the sum can't overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

std::optional<int> qnn_rank(const Edition& e, const PlatformInfo& p) {
  if (!p.npu_signature) return std::nullopt;
  bool offered = false;
  for (const std::string& os : e.platforms) offered = offered || os == p.os;
  if (!offered) return std::nullopt;
  if (*p.npu_signature == e.npu_signature) return 3;
  std::vector<std::string> mine = split_commas(*p.npu_signature);
  std::vector<std::string> theirs = split_commas(e.npu_signature);
  if (mine.size() < 3 || theirs.size() < 3) return std::nullopt;
  auto arch_mine = number(mine[1]), arch_theirs = number(theirs[1]);
  auto vtcm_mine = number(mine[2]), vtcm_theirs = number(theirs[2]);
  // A near match needs an equal second part and a third part no smaller than the edition's. For an
  // edition with "57,75,8,1,0", a machine with "60,75,8,1,1" ranks 2, while one with "60,75,4,1,1"
  // gets no rank.
  if (arch_mine && arch_theirs && vtcm_mine && vtcm_theirs && *arch_mine == *arch_theirs &&
      *vtcm_mine >= *vtcm_theirs)
    return 2;
  return std::nullopt;
}

}  // namespace

std::optional<int> edition_rank(const Edition& e, const PlatformInfo& p) {
  switch (e.kind) {
    case EditionKind::cpu:
      return 1;
    case EditionKind::coreml:
      if ((p.os == "macos" && p.os_version >= e.min_macos) ||
          (p.os == "ios" && p.os_version >= e.min_ios))
        return 3;
      return std::nullopt;
    case EditionKind::qnn:
      return qnn_rank(e, p);
  }
  return std::nullopt;
}

const Edition& choose_edition(const CatalogModel& model, const std::vector<Refusal>& refusals,
                              const PlatformInfo& platform) {
  const Edition* best = nullptr;
  int best_rank = 0;
  for (const Edition& e : model.editions) {
    std::optional<int> rank = edition_rank(e, platform);
    if (rank && e.encoder) {
      // A refusal counts only while the encoder digest and the machine's description both still
      // match, so a new encoder file or a system update gives the edition another chance.
      for (const Refusal& r : refusals)
        if (r.model == model.id && r.edition == e.name && r.encoder == e.encoder->sha256 &&
            r.here == platform.here)
          rank.reset();
    }
    // Strictly greater, so the first of two equal ranks stays. Starting from 0 lets the CPU
    // edition's 1 count.
    if (rank && *rank > best_rank) {
      best = &e;
      best_rank = *rank;
    }
  }
  return best ? *best : cpu_edition(model);
}

}  // namespace zelvor
