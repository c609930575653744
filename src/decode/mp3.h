#pragma once
// MP3 gapless information (Xing/Info header and LAME extension) and the trims it implies
// for each decoder's output.

#include <cstdint>
#include <optional>
#include <string>

#include "decode/trim.h"

namespace zelvor {

struct Mp3GaplessInfo {
  bool has_frame_count = false;
  uint32_t frame_count = 0;  // frames after the header frame
  bool has_delay = false;
  uint32_t encoder_delay = 0;
  bool has_padding = false;
  uint32_t padding = 0;
  uint32_t sample_rate = 0;
  uint32_t samples_per_frame = 0;
  char encoder[4] = {0, 0, 0, 0};
  bool has_info_header = false;
};

// Nothing when the file is unreadable or not recognised as MP3.
std::optional<Mp3GaplessInfo> read_mp3_gapless_info(const std::string& path);

std::optional<TrimRange> mp3_range_for_os_decoder(const std::optional<Mp3GaplessInfo>& info);
std::optional<TrimRange> mp3_range_for_ffmpeg(const std::optional<Mp3GaplessInfo>& info);

}  // namespace zelvor
