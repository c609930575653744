#pragma once
#include <ostream>

#include "model/store.h"

namespace zelvor {

// `zelvor-cli models`: the catalog's models with their sizes and states on `out`; a failure as
// "zelvor-cli: {}" on `err`. Returns the exit status.
int run_models_command(std::ostream& out, std::ostream& err);
int run_models_command(const StoreContext& store, std::ostream& out, std::ostream& err);

// A catalog file's size in whole megabytes, as the listing shows it.
long long size_in_mb(uint64_t bytes);

}  // namespace zelvor
