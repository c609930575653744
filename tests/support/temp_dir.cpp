/*
 * Makes a uniquely named folder that lives as long as its TempDir, and reads and writes whole
 * files as raw bytes.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zelvor::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zelvor-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in tmpl by now.
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal doesn't throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zelvor::test
