#pragma once
// A raw file of little-endian 32-bit floats, as sox writes them.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<float> read_floats(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  bytes.copy(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
  return samples;
}
