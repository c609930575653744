/*
 * Finds the cheapest way to cut a list of words into captions by dynamic programming over the
 * boundaries between words. prepare repairs the times and prices each boundary, Search tries the
 * captions that can start at each reachable boundary and keeps one best Way per boundary, and
 * break_captions follows the prev links back from the end. Ways compare by f, then g, then the
 * number of captions, then the earlier start. Starts must be taken in ascending order, because a
 * Way is final only once all earlier starts have been tried.
 */
#include "format/line_breaker.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "format/caption_rules.h"

namespace zelvor {

namespace {

using Wide = __int128;  // over-long captions add 2^44 each; sums must not wrap

constexpr int64_t kMaxWords = 1073741823;
// About 1.8e13, far above the reading cost of one caption that fits two lines.
constexpr Wide kOverLongCost = Wide{1} << 44;

int64_t sq(int64_t x) { return x * x; }
Wide wide_sq(int64_t x) { return Wide{x} * x; }
// Rounds up only for a non-negative a and a positive b, so callers clamp differences at 0 first.
Wide ceil_div(Wide a, Wide b) { return (a + b - 1) / b; }
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Everything the search reads about the words and the boundaries between them. Boundary j
// lies between words j - 1 and j.
struct Prepared {
  size_t n = 0;
  std::vector<int64_t> chars;  // C: characters of words before j
  std::vector<int64_t> s, e;   // per-word start and end, s non-decreasing, e after s
  int64_t all_end = 0;         // A
  // clean[j] means word j starts no earlier than every word before it has ended. Only a clean
  // boundary, or the end, can close a caption; pause and turn are set only on clean ones.
  std::vector<uint8_t> clean, pause, turn, ends_punct;
  std::vector<int64_t> cost;   // B
  // A running sum of what it costs to keep a boundary inside a caption. Despite the name it is
  // added to g.
  std::vector<int64_t> bonus;  // T, running
};

void prepare(Prepared& p, const CaptionWord* words, size_t n, const uint32_t* speakers, bool english,
             int64_t duration_ms) {
  p.n = n;
  p.chars.assign(n + 1, 0);
  p.s.resize(n);
  p.e.resize(n);
  p.clean.assign(n, 0);
  p.pause.assign(n, 0);
  p.turn.assign(n, 0);
  p.ends_punct.resize(n);
  p.cost.assign(n, 0);
  p.bonus.assign(n, 0);

  p.all_end = duration_ms;
  for (size_t i = 0; i < n; ++i) {
    std::string_view text = words[i].text ? words[i].text : "";
    p.chars[i + 1] = p.chars[i] + caption_length(text);
    // Repairs the times the search relies on: a start never precedes the one before it, and an end
    // is at least 1 ms after its start. A word given as 500 to 400 becomes 500 to 501.
    p.s[i] = i == 0 ? std::max<int64_t>(0, words[0].start) : std::max(words[i].start, p.s[i - 1]);
    p.e[i] = std::max(words[i].end, p.s[i] + 1);
    p.all_end = std::max(p.all_end, p.e[i]);
    p.ends_punct[i] = ends_in_punctuation(text);
  }

  // The latest end among all words so far, not just the previous one, since a long word can
  // outlast several that follow it.
  int64_t latest_end = n ? p.e[0] : 0;  // K
  // The English lists read both words of a boundary; only those two are kept normalized.
  std::string prev_norm, next_norm;
  if (english && n) prev_norm = normalize_for_lists(words[0].text ? words[0].text : "");
  for (size_t j = 1; j < n; ++j) {
    bool clean = p.s[j] >= latest_end;
    int64_t gap = clean ? p.s[j] - latest_end : 0;
    p.clean[j] = clean;
    // A pause is a gap of a full second or more: after an end at 2000, a start at 3000 is one and
    // 2999 is not.
    p.pause[j] = clean && gap > 999;
    p.turn[j] = clean && speakers && speakers[j - 1] != speakers[j];

    if (english) next_norm = normalize_for_lists(words[j].text ? words[j].text : "");
    WordEnding ending = word_ending(words[j - 1].text ? words[j - 1].text : "", prev_norm, next_norm, english);
    int64_t no_end_after = english && !p.ends_punct[j - 1] && in_no_line_end_after(prev_norm) ? 300 : 0;
    int64_t reduction = gap >= 500 ? 50 : gap >= 250 ? 20 : 0;
    // A silence cheapens the break but never below 0, and never eats into the 300 for ending after
    // a word such as "the". With a gap of 300 ms a plain word costs 60 - 20 = 40, and "the" costs
    // 340.
    p.cost[j] = ending.cost < reduction ? no_end_after : no_end_after + ending.cost - reduction;
    int64_t bonus = (gap >= 500 ? 80 : gap >= 250 ? 30 : 0) +
                    (ending.strength == EndingStrength::strong   ? 60
                     : ending.strength == EndingStrength::medium ? 15
                                                                 : 0);
    p.bonus[j] = p.bonus[j - 1] + bonus;
    latest_end = std::max(latest_end, p.e[j]);
    std::swap(prev_norm, next_norm);
  }
}

// The best way found so far to end a caption just before word k.
struct Way {
  bool reachable = false;
  uint64_t prev = 0;
  Wide f = 0;  // primary cost: reading speed, display time, over-long
  int64_t g = 0;  // secondary cost: breaks, layout, timing style
  uint64_t count = 0;
  // Index among all words where the second line starts; 0 for a single line.
  uint64_t second_line = 0;
  uint32_t length = 0;
  uint32_t flags = 0;
  int64_t end = 0;
};

class Search {
 public:
  explicit Search(const Prepared& p) : p_(p), ways_(p.n + 1) { ways_[0].reachable = true; }

  void run() {
    const size_t n = p_.n;
    for (size_t j = 0; j < n; ++j) {
      if (!ways_[j].reachable) continue;
      int64_t latest = INT64_MIN;  // M
      // True while no clean boundary lies inside the caption, so it could not be broken anywhere.
      bool unit = true;
      for (size_t k = j + 1; k <= n; ++k) {
        latest = std::max(latest, p_.e[k - 1]);
        if (k - 1 > j && p_.clean[k - 1]) unit = false;
        // Two full lines and the break between them make 42 + 1 + 42 = 85 characters, which is 86
        // with one more per word. Both measures only grow with k, so a longer caption cannot fit
        // either. A unit is exempt, which keeps the next clean boundary, and in the end the last
        // one, reachable.
        if (!unit && (p_.chars[k] - p_.chars[j] + int64_t(k - j) > 86 || latest - p_.s[j] > 7000)) break;
        if (k == n || p_.clean[k]) consider(j, k, latest, unit);
        // No caption runs across a pause or a change of speaker; consider comes first so one can
        // still end there.
        if (k == n || p_.pause[k] || p_.turn[k]) break;
      }
    }
  }

  const std::vector<Way>& ways() const { return ways_; }

 private:
  void consider(size_t j, size_t k, int64_t latest, bool unit) {
    const size_t n = p_.n;
    const bool last = k == n;
    const int64_t start = p_.s[j];
    const int64_t ellipsis = !last && p_.pause[k] && !p_.ends_punct[k - 1] ? 1 : 0;
    const int64_t length = p_.chars[k] - p_.chars[j] + int64_t(k - j - 1) + ellipsis;

    Way way;
    int64_t layout = 0;
    bool over_long = false;
    if (length >= 43) {
      if (k - j >= 2) {
        if (!split(j, k, length, unit, way.second_line, layout, over_long)) return;
      } else {
        if (!unit) return;
        over_long = true;
      }
    } else {
      // One line may hold 42 characters, but those past 38 cost: 42 gives 2 * 16 = 32.
      layout = 2 * sq(std::max<int64_t>(0, length - 38));
    }

    // The caption may linger 500 to 1000 ms after its last word, longer when the speech was short.
    // With start 0 and latest 300 it may stay until 1000.
    int64_t shown = latest + std::min(std::max(start - latest + 1000, int64_t{500}), int64_t{1000});  // V
    if (!last) shown = std::min(shown, p_.s[k]);
    int64_t limit = std::min({shown, p_.all_end, start + 7000});  // W
    // Only the cap of 7 seconds can fall before the last word's end. A breakable caption is
    // rejected then; a unit drops the cap and is marked over-long.
    if (limit < latest) {
      if (!unit) return;
      over_long = true;
      limit = std::min(shown, p_.all_end);
    }
    // Time to read at 17 characters a second: 34 characters need 2000 ms.
    const int64_t reading = ceil_div(length * 1000, int64_t{17});  // Y
    const int64_t wanted = std::max({latest + 200, start + 1000, start + reading});  // Z
    int64_t end = std::min(wanted, limit);
    // Closes a gap too short to look deliberate: an end at 1800 before a start at 2000 moves to
    // 2000, if the limit allows.
    if (!last && limit >= p_.s[k] && end < p_.s[k] && p_.s[k] - end < 250) end = p_.s[k];
    const int64_t d = end - start;

    Wide f = ways_[j].f;
    // Charges reading faster than 20 characters a second: 40 characters in 1000 ms exceed it by
    // 20000, and 20000 squared over 400000 is 1000. The next term charges captions under a second,
    // so 800 ms adds 4 * 40 = 160.
    if (d > 0) f += ceil_div(wide_sq(std::max<int64_t>(0, length * 1000 - 20 * d)), Wide{400} * d);
    f += 4 * ceil_div(wide_sq(std::max<int64_t>(0, 1000 - d)), Wide{1000});
    if (over_long) f += kOverLongCost;

    // The difference of running sums covers just the boundaries inside the caption, j + 1 to k -
    // 1.
    int64_t g = ways_[j].g + (p_.bonus[k - 1] - p_.bonus[j]) + layout;
    if (d > 6000) g += 2 * ((d - 5901) / 100);
    g += 4 * (ceil_div(std::max<int64_t>(0, reading - d), int64_t{100}) +
              ceil_div(std::max<int64_t>(0, 1200 - d), int64_t{100}));
    // Each caption costs 40, which favours fewer of them. At a pause the break is forced, so its
    // own cost is waived.
    g += (last || p_.pause[k]) ? 40 : p_.cost[k] + 40;

    way.reachable = true;
    way.prev = j;
    way.f = f;
    way.g = g;
    way.count = ways_[j].count + 1;
    way.length = static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX));
    way.flags = (ellipsis ? caption_ellipsis : 0u) | (over_long ? caption_over_long : 0u) |
                (d < 1000 ? caption_brief : 0u) | (20 * d < length * 1000 ? caption_fast : 0u);
    way.end = end;
    if (better(way, ways_[k])) ways_[k] = way;
  }

  // Chooses the second line of a caption too long for one. False when no split fits and the
  // caption may be broken elsewhere.
  bool split(size_t j, size_t k, int64_t length, bool unit, uint64_t& second, int64_t& layout,
             bool& over_long) const {
    bool found = false;
    int64_t best_cost = 0, best_diff = 0;
    bool best_shorter_second = false;
    for (size_t m = 0; m + j + 2 <= k; ++m) {
      const size_t w = j + m + 1;
      // The first line holds m + 1 words and so m spaces. The second gets the rest, less the
      // character that the line break replaces.
      const int64_t first_len = p_.chars[w] - p_.chars[j] + int64_t(m);  // S
      const int64_t second_len = length - first_len - 1;                 // U
      if (first_len > 42 || second_len > 42) continue;
      // Lines of 30 and 20 cost 2 for the shorter second line and 3 for the imbalance, before the
      // cost of the boundary. The two tests below discourage a short word left alone on a line.
      int64_t cost = (second_len < first_len ? 2 : 0) + (std::abs(first_len - second_len) + 3) / 4 +
                     2 * (sq(std::max<int64_t>(0, first_len - 38)) + sq(std::max<int64_t>(0, second_len - 38)));
      if (m == 0 && first_len < 12) cost += 8;
      if (w == k - 1 && second_len < 12) cost += 8;
      cost += p_.cost[w];
      const int64_t diff = std::abs(first_len - second_len);
      const bool shorter_second = second_len < first_len;
      // Ties go to the more even split, then to the one whose second line isn't shorter, then to
      // the earliest.
      if (!found || cost < best_cost || (cost == best_cost && diff < best_diff) ||
          (cost == best_cost && diff == best_diff && best_shorter_second && !shorter_second)) {
        found = true;
        best_cost = cost;
        best_diff = diff;
        best_shorter_second = shorter_second;
        second = w;
      }
    }
    if (found) {
      layout = best_cost;
      return true;
    }
    if (!unit) return false;
    // One unbreakable unit: the split whose longer line is shortest.
    int64_t best_longer = INT64_MAX;
    for (size_t m = 0; m + j + 2 <= k; ++m) {
      const size_t w = j + m + 1;
      const int64_t first_len = p_.chars[w] - p_.chars[j] + int64_t(m);
      const int64_t longer = std::max(first_len, length - first_len - 1);
      if (longer < best_longer) {
        best_longer = longer;
        second = w;
      }
    }
    layout = 0;
    over_long = true;
    return true;
  }

  bool better(const Way& candidate, const Way& current) const {
    // Full ties return false, so the way already stored stays.
    if (!current.reachable) return true;
    if (candidate.f != current.f) return candidate.f < current.f;
    if (candidate.g != current.g) return candidate.g < current.g;
    if (candidate.count != current.count) return candidate.count < current.count;
    return starts_earlier(candidate.prev, current.prev);
  }

  // Two ways with as many captions: whether the first caption start where they differ, counted
  // from the start of the file, comes earlier in the way through end a. Walks back until the
  // ways meet, so shared beginnings cost nothing.
  bool starts_earlier(uint64_t a, uint64_t b) const {
    // Both chains have equally many captions, so stepping them together brings them to the same
    // boundary at the latest at 0. earlier is overwritten at each step and ends up holding the
    // difference nearest the start.
    bool earlier = false;
    while (a != b) {
      earlier = a < b;
      a = ways_[a].prev;
      b = ways_[b].prev;
    }
    return earlier;
  }

  const Prepared& p_;
  std::vector<Way> ways_;
};

}  // namespace

int64_t break_captions(const CaptionWord* words, size_t count, const uint32_t* speakers,
                       const char* language, int64_t duration_ms, CaptionLayout* out, size_t room) {
  if (count > static_cast<size_t>(kMaxWords)) return -1;
  if (count == 0) return 0;
  try {
    const bool english = language && std::strcmp(language, "en") == 0;
    Prepared p;
    prepare(p, words, count, speakers, english, duration_ms);
    Search search(p);
    search.run();
    const auto& ways = search.ways();

    std::vector<uint64_t> ends;
    // Follows the links from the end, so the boundaries come out last first and need reversing.
    for (uint64_t k = count; k != 0; k = ways[k].prev) ends.push_back(k);
    std::reverse(ends.begin(), ends.end());
    uint64_t first = 0;
    for (size_t c = 0; c < ends.size(); ++c) {
      const Way& way = ways[ends[c]];
      // Captions beyond room are not written but still counted, so the result can exceed room.
      if (c < room) {
        out[c] = CaptionLayout{first,     ends[c] - first, way.second_line, way.length,
                               way.flags, p.s[first],      way.end};
      }
      first = ends[c];
    }
    return static_cast<int64_t>(ends.size());
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace zelvor
