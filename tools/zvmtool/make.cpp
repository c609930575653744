// zvmtool make: a whole model with pseudo-random weights, from a preset or explicit shapes.
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "commands.h"
#include "engine/model/format.h"
#include "zvm/presets.h"

namespace zelvor::zvmtool {

namespace {

using zvm::DiarizerShape;
using zvm::RecognizerShape;

// Ties a --set key to the shape member it changes. The variant's alternative also picks the
// parser, so a member's declared type decides whether its value is read as a whole number or a
// float.
template <class Shape>
struct Field {
  const char* key;
  std::variant<uint32_t Shape::*, float Shape::*> member;
};

// Keys that set_field accepts for a recognizer; one that is absent here is refused. "durations"
// and "encoder_coreml" are missing because set_recognizer handles them itself.
const Field<RecognizerShape> kRecognizerFields[] = {
    {"n_fft", &RecognizerShape::n_fft},         {"win_length", &RecognizerShape::win_length},
    {"hop_length", &RecognizerShape::hop_length}, {"n_mels", &RecognizerShape::n_mels},
    {"preemph", &RecognizerShape::preemph},     {"log_guard", &RecognizerShape::log_guard},
    {"norm_eps", &RecognizerShape::norm_eps},   {"n_layers", &RecognizerShape::n_layers},
    {"d_model", &RecognizerShape::d_model},     {"n_heads", &RecognizerShape::n_heads},
    {"ff_dim", &RecognizerShape::ff_dim},       {"conv_kernel", &RecognizerShape::conv_kernel},
    {"sub_channels", &RecognizerShape::sub_channels}, {"ln_eps", &RecognizerShape::ln_eps},
    {"vocab", &RecognizerShape::vocab},         {"pred_hidden", &RecognizerShape::pred_hidden},
    {"pred_layers", &RecognizerShape::pred_layers}, {"joint_hidden", &RecognizerShape::joint_hidden},
    {"max_symbols", &RecognizerShape::max_symbols},
};

// The diarizer has no special keys: run_make passes each --set straight to set_field with this
// table.
const Field<DiarizerShape> kDiarizerFields[] = {
    {"n_fft", &DiarizerShape::n_fft},           {"win_length", &DiarizerShape::win_length},
    {"hop_length", &DiarizerShape::hop_length}, {"n_mels", &DiarizerShape::n_mels},
    {"preemph", &DiarizerShape::preemph},       {"log_guard", &DiarizerShape::log_guard},
    {"n_layers", &DiarizerShape::n_layers},     {"d_model", &DiarizerShape::d_model},
    {"n_heads", &DiarizerShape::n_heads},       {"ff_dim", &DiarizerShape::ff_dim},
    {"ln_eps", &DiarizerShape::ln_eps},         {"rope_theta", &DiarizerShape::rope_theta},
    {"stack", &DiarizerShape::stack},           {"proj_dim", &DiarizerShape::proj_dim},
    {"upsample", &DiarizerShape::upsample},     {"n_spk", &DiarizerShape::n_spk},
    {"chunk_len", &DiarizerShape::chunk_len},   {"chunk_left", &DiarizerShape::chunk_left},
    {"chunk_right", &DiarizerShape::chunk_right}, {"fifo_len", &DiarizerShape::fifo_len},
    {"cache_len", &DiarizerShape::cache_len},   {"update_period", &DiarizerShape::update_period},
    {"sil_frames", &DiarizerShape::sil_frames}, {"score_threshold", &DiarizerShape::score_threshold},
    {"boost_latest", &DiarizerShape::boost_latest}, {"strong_boost", &DiarizerShape::strong_boost},
    {"weak_boost", &DiarizerShape::weak_boost}, {"min_pos_scores", &DiarizerShape::min_pos_scores},
};

// Leaves `out` untouched on failure. errno is cleared first because strtoull sets it on overflow
// but doesn't reset it on success. "4294967295" passes, "4294967296" fails the range test, and
// "12x" fails because `end` stops at the x.
bool parse_u32(const std::string& text, uint32_t& out) {
  char* end;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = uint32_t(v);
  return true;
}

// Unlike parse_u32 this writes `out` even when it returns false, so the caller must give up on the
// shape then, as run_make does.
bool parse_f32(const std::string& text, float& out) {
  char* end;
  out = std::strtof(text.c_str(), &end);
  return !text.empty() && !*end;
}

// Returns false both for an unknown key and for a value that doesn't parse, which is why
// run_make's message names both causes.
template <class Shape, size_t N>
bool set_field(Shape& shape, const Field<Shape> (&fields)[N], const std::string& key,
               const std::string& value) {
  for (const Field<Shape>& f : fields) {
    if (key != f.key) continue;
    // get_if yields a pointer to the stored member pointer, hence two stars: one to reach the
    // member pointer, one to apply it to the shape.
    if (auto m = std::get_if<uint32_t Shape::*>(&f.member)) return parse_u32(value, shape.**m);
    return parse_f32(value, shape.*std::get<float Shape::*>(f.member));
  }
  return false;
}

bool set_recognizer(RecognizerShape& s, const std::string& key, const std::string& value) {
  // "1" and "0" both return true and set the flag accordingly; other text clears the flag and
  // returns false.
  if (key == "encoder_coreml") return (s.encoder_coreml = value == "1") || value == "0";
  if (key != "durations") return set_field(s, kRecognizerFields, key, value);
  s.durations.clear();
  // The `<=` gives an empty last item its own round, so "" and "0,1," both fail in parse_u32. For
  // "0,1" the rounds start at 0 and 2, and `at` then becomes 4, past the size of 3, which ends the
  // loop.
  for (size_t at = 0; at <= value.size();) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    uint32_t d;
    if (!parse_u32(value.substr(at, comma - at), d)) return false;
    s.durations.push_back(d);
    at = comma + 1;
  }
  return !s.durations.empty();
}

int usage() {
  std::fputs("usage: zvmtool make [--preset NAME] [--arch parakeet-tdt|sortformer] [--seed N] "
             "[--name TEXT] [--set KEY=VALUE]... OUT\n",
             stderr);
  return 1;
}

}  // namespace

// Reads the whole command line before acting on it, so --set may come before --preset. Then it
// picks a shape, applies the settings, checks the result and only then builds and writes the
// model. Returns the exit status, 0 or 1.
int run_make(const Args& args) {
  std::string preset, arch, name, out;
  uint64_t seed = 1;
  std::vector<std::pair<std::string, std::string>> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option left without its value at the end of the line matches no branch below and ends in
    // usage().
    bool has_value = i + 1 < args.size();
    if (a == "--preset" && has_value) {
      preset = args[++i];
    } else if (a == "--arch" && has_value) {
      arch = args[++i];
    } else if (a == "--name" && has_value) {
      name = args[++i];
    } else if (a == "--seed" && has_value) {
      // strtoull skips spaces, wraps "-1" to the largest seed and clamps an overflow; each
      // would make a file other than the one asked for.
      char* end;
      errno = 0;
      seed = std::strtoull(args[++i].c_str(), &end, 10);
      if (args[i].empty() || args[i][0] < '0' || args[i][0] > '9' || *end || errno) {
        std::fprintf(stderr, "zvmtool: --seed wants a whole number from 0 to %llu, not %s\n",
                     static_cast<unsigned long long>(UINT64_MAX), args[i].c_str());
        return 1;
      }
    } else if (a == "--set" && has_value) {
      const std::string& kv = args[++i];
      size_t eq = kv.find('=');
      // Splits at the first '=', so the value may contain more of them. An empty key is refused
      // here; an empty value gets through and is left to the key's parser.
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "zvmtool: --set wants KEY=VALUE, not %s\n", kv.c_str());
        return 1;
      }
      sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (!a.starts_with("--") && out.empty()) {
      // Only the first plain argument is the output; a second one falls through to usage().
      out = a;
    } else {
      return usage();
    }
  }
  if (out.empty() || (preset.empty() && arch.empty())) return usage();

  std::optional<RecognizerShape> rec;
  std::optional<DiarizerShape> diar;
  if (!arch.empty() && arch != "parakeet-tdt" && arch != "sortformer") {
    std::fprintf(stderr, "zvmtool: the architecture is parakeet-tdt or sortformer, not %s\n",
                 arch.c_str());
    return 1;
  }
  if (!preset.empty()) {
    // Both lookups run, and a name unknown to both is an error. From here on at least one shape is
    // set, so `*diar` is valid wherever `rec` is empty.
    rec = zvm::recognizer_preset(preset);
    diar = zvm::diarizer_preset(preset);
    if (!rec && !diar) {
      std::fprintf(stderr, "zvmtool: no preset %s; the presets are tiny, parakeet-0.6b, "
                   "tiny-diarizer and sortformer\n", preset.c_str());
      return 1;
    }
    // The preset fixes the architecture; an --arch that disagrees would otherwise be ignored
    // and a recognizer written where a diarizer was asked for.
    const char* preset_arch = rec ? "parakeet-tdt" : "sortformer";
    if (!arch.empty() && arch != preset_arch) {
      std::fprintf(stderr, "zvmtool: the preset %s is a %s model, not %s; drop --arch or name a "
                   "%s preset\n", preset.c_str(), preset_arch, arch.c_str(), arch.c_str());
      return 1;
    }
  } else if (arch == "parakeet-tdt") {
    rec = RecognizerShape{};
  } else {
    diar = DiarizerShape{};
  }
  // Applied in command-line order, so the last of several settings for one key wins.
  for (const auto& [key, value] : sets) {
    bool ok = rec ? set_recognizer(*rec, key, value) : set_field(*diar, kDiarizerFields, key, value);
    if (!ok) {
      std::fprintf(stderr, "zvmtool: cannot set %s to %s (unknown key or bad value)\n",
                   key.c_str(), value.c_str());
      return 1;
    }
  }
  // Checked after the settings, so that "--set n_heads=0" is caught as well.
  if ((rec && rec->n_heads == 0) || (diar && diar->n_heads == 0)) {
    std::fputs("zvmtool: n_heads must be at least 1\n", stderr);
    return 1;
  }
  // Without a preset, `arch` can't be empty here, since the check after the argument loop demands
  // one of the two.
  if (name.empty()) name = preset.empty() ? arch : preset;
  // The header's name field ends with a NUL; a longer name would be cut into one the engine
  // refuses.
  if (name.size() >= zvm_format::kNameLen) {
    std::fprintf(stderr, "zvmtool: --name takes at most %zu bytes\n", zvm_format::kNameLen - 1);
    return 1;
  }

  // The clock covers write() too, because the tensors' fill functions run there.
  auto started = std::chrono::steady_clock::now();
  zvm::Writer w = rec ? zvm::make_recognizer(*rec, seed, name) : zvm::make_diarizer(*diar, seed, name);
  std::string error;
  if (!w.write(out, &error)) {
    std::fprintf(stderr, "zvmtool: %s\n", error.c_str());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Goes to standard error, like the tool's other messages here. layout() is computed again, and
  // gives the size just written because the writer hasn't changed since.
  std::fprintf(stderr, "wrote %s: %llu bytes, %zu tensors, in %.2f s\n", out.c_str(),
               (unsigned long long)w.layout().file_size, w.tensors().size(), seconds);
  return 0;
}

}  // namespace zelvor::zvmtool
