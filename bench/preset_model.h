#pragma once
// A full-size model with made-up weights, written to a temporary file and opened once.
#include <filesystem>
#include <string>

#include "zelvor/model.h"
#include "zvm/writer.h"

namespace zelvor {

// Null when the file cannot be written or opened.
inline Model* open_made_model(const zvm::Writer& w, const std::string& file_name) {
  const std::string path = (std::filesystem::temp_directory_path() / file_name).string();
  std::string error;
  if (!w.write(path, &error)) return nullptr;
  char msg[512];
  Model* m = model_open(path.c_str(), msg, sizeof msg);
  std::filesystem::remove(path);
  return m;
}

}  // namespace zelvor
