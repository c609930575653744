#pragma once
// Writes a model made by the writer to a temporary file and opens it.
#include <string>

#include "../support/temp_dir.h"
#include "zelvor/model.h"
#include "zvm/writer.h"

namespace zelvor::test {

// model_open's message for the written file (without the path), or "ok".
inline std::string bind_message(const zvm::Writer& w) {
  TempDir dir;
  std::string path = (dir / "m.zvm").string();
  std::string error;
  if (!w.write(path, &error)) return "write failed: " + error;
  char msg[512];
  Model* m = model_open(path.c_str(), msg, sizeof msg);
  if (m) {
    model_close(m);
    return "ok";
  }
  std::string text = msg;
  return text.starts_with(path + ": ") ? text.substr(path.size() + 2) : text;
}

// Opens the written model; the file may go once it is mapped.
inline Model* open_written(const zvm::Writer& w) {
  TempDir dir;
  std::string path = (dir / "m.zvm").string();
  if (!w.write(path, nullptr)) return nullptr;
  char msg[512];
  return model_open(path.c_str(), msg, sizeof msg);
}

}  // namespace zelvor::test
