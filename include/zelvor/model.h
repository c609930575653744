#pragma once
// Model files: opening, closing and reading a .zvm model.
#include <cstddef>
#include <cstdint>

namespace zelvor {

struct Model;

// Maps, checks and binds the file at `path` (UTF-8). On failure returns nullptr and writes
// "PATH: reason" into msg (cut to size - 1 bytes and a NUL; nothing when msg is null or size 0).
Model* model_open(const char* path, char* msg, size_t size);

// Releases the model and unmaps its file; nullptr is allowed. Every recognizer and diarizer made
// from it must be freed first.
void model_close(Model* model);

// The header's display name; lives as long as the model.
const char* model_name(const Model* model);

uint32_t model_sample_rate(const Model* model);

// Seconds covered by one output frame of the model.
double model_frame_seconds(const Model* model);

// A constant text naming the compiler that built the engine.
const char* engine_compiler();

// The chosen kernel backend's description (made by the kernel table).
const char* kernels_describe();

}  // namespace zelvor
