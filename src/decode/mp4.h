#pragma once
// The presented part of an MP4, QuickTime or 3GP file's first sound track, from its edit list
// or its iTunSMPB tag.

#include <optional>
#include <string>

#include "decode/trim.h"

namespace zelvor {

// Nothing when the file cannot be read or understood; never an error. `by_edit_list`, when
// given, tells whether the track's edit list (not its iTunSMPB tag) gave the range.
std::optional<TrimRange> read_mp4_trim_range(const std::string& path, bool* by_edit_list = nullptr);

}  // namespace zelvor
