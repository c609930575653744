/*
 * Turns settings text into a Settings value and back, and records a first model choice in the data
 * folder. Reading goes from read_settings to parse_settings, which parses the JSON and passes it
 * to small typed readers; a reader that meets a wrong type throws, and parse_settings answers by
 * giving up the document for the defaults. Writing goes through settings_json, whose keys must
 * match the two key tables used for reading. adopt_app_model joins both directions: read, change
 * one field, replace the file.
 */
#include "model/settings.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "model/plain_file.h"

namespace zelvor {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Thrown by the typed readers and the duplicate-key watch. It derives from std::runtime_error so
// that the single catch in parse_settings takes it together with the parser's own errors.
struct Malformed : std::runtime_error {
  Malformed() : std::runtime_error("malformed settings") {}
};

std::optional<std::string> nullable_text(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw Malformed();
  return v.get<std::string>();
}

bool boolean(const json& v) {
  if (!v.is_boolean()) throw Malformed();
  return v.get<bool>();
}

// Integers pass as well as fractions, so 24 reads as 24.0.
double number(const json& v) {
  if (!v.is_number()) throw Malformed();
  return v.get<double>();
}

// Walks an object's keys, or an array's values in table order, handing each to `take`.
template <typename Take>
void fields(const json& v, const std::vector<const char*>& order, Take take) {
  if (v.is_object()) {
    // Keys are looked up by name, so their order in the file doesn't matter. Unknown keys are
    // skipped, and `take` isn't called for a missing one, which leaves that field at its default.
    for (size_t i = 0; i < order.size(); ++i)
      if (auto it = v.find(order[i]); it != v.end()) take(i, *it);
  } else if (v.is_array()) {
    // A shorter array is fine: [true, false] as prefs sets next_to_original and times and leaves
    // the other eight at their defaults. A longer one has values no field can take.
    if (v.size() > order.size()) throw Malformed();
    for (size_t i = 0; i < v.size(); ++i) take(i, v[i]);
  } else {
    throw Malformed();
  }
}

// A key's position here is both its case number in read_prefs and its place in the array form, so
// inserting or reordering keys means renumbering the cases and changes how existing arrays read.
const std::vector<const char*> kPrefKeys = {"next_to_original", "times",  "frames", "fps",
                                            "video_rate",       "speed",  "volume", "side",
                                            "speakers",         "names"};
const std::vector<const char*> kSettingsKeys = {"model", "model_file", "model_file_is", "prefs",
                                                "window"};

Prefs read_prefs(const json& v) {
  Prefs p;
  fields(v, kPrefKeys, [&](size_t i, const json& x) {
    switch (i) {
      case 0: p.next_to_original = boolean(x); break;
      case 1: p.times = boolean(x); break;
      case 2: p.frames = boolean(x); break;
      case 3: p.fps = number(x); break;
      case 4: p.video_rate = boolean(x); break;
      case 5: p.speed = number(x); break;
      case 6: p.volume = number(x); break;
      case 7: p.side = number(x); break;
      case 8: p.speakers = boolean(x); break;
      case 9: p.names = boolean(x); break;
    }
  });
  return p;
}

Settings read_settings_value(const json& v) {
  Settings s;
  fields(v, kSettingsKeys, [&](size_t i, const json& x) {
    switch (i) {
      case 0: s.model = nullable_text(x); break;
      case 1: s.model_file = nullable_text(x); break;
      case 2: s.model_file_is = nullable_text(x); break;
      case 3: s.prefs = read_prefs(x); break;
      case 4:
        if (x.is_null()) {
          s.window.reset();
        } else {
          // The size is checked first, since x[0] and x[1] on a const array require that those
          // elements exist.
          if (!x.is_array() || x.size() != 2) throw Malformed();
          s.window = std::array<double, 2>{number(x[0]), number(x[1])};
        }
        break;
    }
  });
  return s;
}

json number_or_null(double d) { return std::isfinite(d) ? json(d) : json(nullptr); }

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

Settings parse_settings(const std::string& text) {
  // Duplicate keys are refused, which the parser itself would let pass.
  std::vector<std::set<std::string>> open;
  // `open` holds one set of keys per container being parsed. Arrays push a set too, though they
  // have no keys, so that the end events pop the right level. {"a":1,"b":{"a":2}} passes because
  // the two "a" land in different sets; {"a":1,"a":2} throws at the second.
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (open.empty() || !open.back().insert(parsed.get<std::string>()).second)
          throw Malformed();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json doc = json::parse(text, watch);
    return read_settings_value(doc);
  } catch (const std::exception&) {
    // One bad field costs the whole document, including fields already read.
    return Settings{};
  }
}

std::string settings_json(const Settings& s) {
  // ordered_json keeps insertion order, where plain json would sort the keys, so the order of
  // these assignments is the order in the file.
  nlohmann::ordered_json prefs = nlohmann::ordered_json::object();
  const Prefs& p = s.prefs;
  prefs["next_to_original"] = p.next_to_original;
  prefs["times"] = p.times;
  prefs["frames"] = p.frames;
  prefs["fps"] = number_or_null(p.fps);
  prefs["video_rate"] = p.video_rate;
  prefs["speed"] = number_or_null(p.speed);
  prefs["volume"] = number_or_null(p.volume);
  prefs["side"] = number_or_null(p.side);
  prefs["speakers"] = p.speakers;
  prefs["names"] = p.names;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["model"] = text_or_null(s.model);
  doc["model_file"] = text_or_null(s.model_file);
  doc["model_file_is"] = text_or_null(s.model_file_is);
  doc["prefs"] = prefs;
  if (s.window) {
    doc["window"] = nlohmann::ordered_json::array(
        {number_or_null((*s.window)[0]), number_or_null((*s.window)[1])});
  } else {
    doc["window"] = nullptr;
  }
  // With `replace`, bytes that aren't UTF-8 in a model name or path are written as U+FFFD; the
  // default handler would throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Settings read_settings(const fs::path& data_folder) {
  std::optional<std::string> text = read_plain_file(data_folder / "settings.json");
  return text ? parse_settings(*text) : Settings{};
}

Done adopt_app_model(const fs::path& data_folder, const std::string& id) {
  Settings s = read_settings(data_folder);
  // Either name counts as a choice already made, and then nothing is written.
  if (s.model || s.model_file) return done();
  s.model = id;
  s.model_file.reset();
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  if (ec) return Failure{"couldn't make " + data_folder.string() + ": " + ec.message()};
  fs::path file = data_folder / "settings.json";
  // Read as absent, but a link or a pipe there is someone's, not ours to replace.
  fs::file_status st = fs::symlink_status(file, ec);
  // If the status itself can't be read, control goes on to replace_file, whose error number then
  // makes the message.
  if (!ec && st.type() != fs::file_type::regular && st.type() != fs::file_type::not_found)
    return Failure{"couldn't write " + file.string() + ": it isn't a regular file"};
  if (int error = replace_file(file, settings_json(s)); error != 0)
    return Failure{"couldn't write " + file.string() + ": " + std::strerror(error)};
  return done();
}

}  // namespace zelvor
