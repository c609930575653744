#include "score/score.h"

#include <unordered_map>

#include "score/edit_distance.h"
#include "score/score_words.h"
#include "score/stretches.h"
#include "util/utf8.h"

namespace zelvor {

namespace {

std::string joined(const std::vector<std::string_view>& words, size_t a, size_t b) {
  std::string out;
  for (size_t k = a; k < b; ++k) {
    if (k > a) out += ' ';
    out += words[k];
  }
  return out;
}

// "before »words« after", with the neighbours only where they exist. Excerpts are for display:
// bytes that are not UTF-8 become U+FFFD so that any report can carry them.
std::string excerpt(const std::vector<std::string_view>& words, size_t a, size_t b) {
  std::string out;
  if (a > 0) {
    out += words[a - 1];
    out += ' ';
  }
  out += "\xC2\xBB" + joined(words, a, b) + "\xC2\xAB";
  if (b < words.size()) {
    out += ' ';
    out += words[b];
  }
  return utf8_sanitize(out);
}

// Words whose case alone differs: one edit each, pairing every reference word with the first
// hypothesis word not yet paired.
uint64_t case_edits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                    const Stretch& s) {
  if (s.a0 == s.a1 || s.b0 == s.b1) return 0;
  std::vector<std::string> lower_b;
  for (size_t k = s.b0; k < s.b1; ++k) lower_b.push_back(lower_text(b[k]));
  std::vector<bool> taken(s.b1 - s.b0, false);
  uint64_t edits = 0;
  for (size_t r = s.a0; r < s.a1; ++r) {
    std::string lower_a = lower_text(a[r]);
    for (size_t h = s.b0; h < s.b1; ++h) {
      if (taken[h - s.b0] || b[h] == a[r] || lower_b[h - s.b0] != lower_a) continue;
      taken[h - s.b0] = true;
      ++edits;
      break;
    }
  }
  return edits;
}

uint64_t stretch_edits(const std::vector<std::string_view>& a,
                       const std::vector<std::string_view>& b, const Stretch& s) {
  const std::u32string ra = lower_chars(joined(a, s.a0, s.a1));
  const std::u32string hb = lower_chars(joined(b, s.b0, s.b1));
  uint64_t edits = edit_distance(ra, hb);
  // Taking words out of (or into) a text also takes a separating space.
  const bool a_empty = s.a0 == s.a1, b_empty = s.b0 == s.b1;
  if (a_empty != b_empty) {
    const bool whole = a_empty ? (s.b1 - s.b0 == b.size()) : (s.a1 - s.a0 == a.size());
    if (!whole) edits += 1;
  }
  return edits + case_edits(a, b, s);
}

// Normalized words of both texts as numbers, equal numbers for equal words.
void number_words(const std::vector<std::string>& r, const std::vector<std::string>& h,
                  std::vector<uint32_t>& r_ids, std::vector<uint32_t>& h_ids) {
  std::unordered_map<std::string_view, uint32_t> ids;
  auto number = [&](const std::vector<std::string>& words, std::vector<uint32_t>& out) {
    out.reserve(words.size());
    for (const std::string& w : words)
      out.push_back(ids.emplace(w, static_cast<uint32_t>(ids.size())).first->second);
  };
  number(r, r_ids);
  number(h, h_ids);
}

}  // namespace

Score score_texts(std::string_view reference, std::string_view hypothesis) {
  Score score;
  const std::vector<std::string> r = normalized_words(reference);
  const std::vector<std::string> h = normalized_words(hypothesis);
  score.words = r.size();
  std::vector<uint32_t> r_ids, h_ids;
  number_words(r, h, r_ids, h_ids);
  score.word_errors = edit_distance(r_ids, h_ids);
  score.wer = score.words == 0 ? 0.0 : static_cast<double>(score.word_errors) * 100.0 /
                                           static_cast<double>(score.words);

  const std::vector<std::string_view> a = raw_words(reference);
  const std::vector<std::string_view> b = raw_words(hypothesis);
  score.identical = a == b;
  for (const Stretch& s : find_stretches(a, b).list) {
    score.char_edits += stretch_edits(a, b, s);
    if (score.diff.size() < kMaxDiffPairs)
      score.diff.emplace_back(excerpt(a, s.a0, s.a1), excerpt(b, s.b0, s.b1));
  }
  return score;
}

}  // namespace zelvor
