#pragma once
#include <cstddef>
#include <string>

#include "engine/qnn/qnn_abi.h"

namespace zelvor::qnn {

struct Instance {
  void* library = nullptr;
  void* table[kTableEntries] = {};
  Handle log = nullptr;
  Handle backend = nullptr;
  Handle device = nullptr;
};

// Where the engine's code lives: the folder searched first, and the place named in messages.
struct ModulePlace {
  std::string path;         // empty when unknown: messages then say "this program"
  bool is_program = true;   // false when the engine sits in a shared library of its own
};

ModulePlace engine_module_place();

// Loads the library (beside the module, by name, then along PATH), copies the provider's
// table and creates log, backend and device. On failure writes the message and returns -1;
// whatever was created stays in `inst` for `close_backend`.
int open_backend(Instance& inst, const ModulePlace& place, char* message, size_t message_size);

// Frees device, backend and log, in that order, for the handles that exist.
void close_backend(Instance& inst);

// npu_describe with the module's place given, so tests can stand in for the program's folder.
int describe_with(const ModulePlace& place, char* signature, size_t signature_size,
                  char* message, size_t message_size);

}  // namespace zelvor::qnn
