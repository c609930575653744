#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "model/result.h"

namespace zelvor {

// The desktop application's preferences: carried, never used here.
struct Prefs {
  bool next_to_original = true;
  bool times = false;
  bool frames = false;
  double fps = 24.0;
  bool video_rate = true;
  double speed = 1.0;
  double volume = 1.0;
  double side = 0.0;
  bool speakers = true;
  bool names = false;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// "settings.json" in the data folder, shared with the desktop application.
struct Settings {
  std::optional<std::string> model;
  std::optional<std::string> model_file;
  std::optional<std::string> model_file_is;
  Prefs prefs;
  std::optional<std::array<double, 2>> window;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Any fault in the text (syntax, types, a key given twice, trailing text) gives the defaults.
Settings parse_settings(const std::string& text);

// The file's form: two-space indentation, keys in order, 24.0 for whole numbers, null for
// numbers that are not finite, no line feed at the end.
std::string settings_json(const Settings& settings);

// Never fails: a missing, unreadable or malformed file gives the defaults.
Settings read_settings(const std::filesystem::path& data_folder);

// Makes `id` the application's model when the settings name neither a model nor a model file.
Done adopt_app_model(const std::filesystem::path& data_folder, const std::string& id);

}  // namespace zelvor
