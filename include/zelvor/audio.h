#pragma once
// The engine's audio input: the WAV, RF64 and AIFF reader, the channel mixer and resampler,
// and the system decoder for everything else. Plain calls over opaque handles; failures come
// back as return values and one line of English in a caller's buffer.

#include <cstddef>
#include <cstdint>

namespace zelvor {

// ---- WAV, RF64 and AIFF reader ----

// Sample codings, with the WAVE format codes for both containers.
constexpr uint32_t kAudioFormatPcm = 1;
constexpr uint32_t kAudioFormatFloat = 3;
constexpr uint32_t kAudioFormatAlaw = 6;
constexpr uint32_t kAudioFormatMulaw = 7;

// frames when the length is unknown and the reader reads to the end of the file
constexpr uint64_t kAudioFramesUnknown = ~uint64_t{0};

struct AudioFileInfo {
  uint32_t sample_rate = 0;       // frames per second, 1 or more
  uint32_t channels = 0;          // 1 to 256
  uint32_t format = 0;            // kAudioFormat*
  uint32_t bytes_per_sample = 0;  // one channel's sample in the file
  uint64_t frames = 0;            // frames the reader will deliver, or kAudioFramesUnknown
};

struct AudioFile;

// Opens a file ("-" is standard input) and parses its header up to the first sample. On
// failure writes "path: reason" into `error` and returns null. `info` may be null.
AudioFile* audio_file_open(const char* path, AudioFileInfo* info, char* error, size_t error_size);

// Reads up to `frames` frames into `out` (frames x channels floats, interleaved, -1 to 1).
// Fewer than asked means the data is over or a fault ended it (see audio_file_status).
size_t audio_file_read(AudioFile* file, float* out, size_t frames);

// 0 when the data so far was read cleanly, else -1 with the reason.
int audio_file_status(const AudioFile* file, char* error, size_t error_size);

void audio_file_close(AudioFile* file);

// ---- Channel mixer and resampler ----

struct AudioConverter;

// A converter to `output_rate` Hz, or null when out of memory.
AudioConverter* audio_converter_new(uint32_t output_rate);

// 0, or -1 for 0 or more than 32 channels, a rate of 0, a rate above 1,000,000 Hz or no
// memory. May be called again mid-stream; a new rate first flushes what the old one holds.
int audio_converter_configure(AudioConverter* conv, uint32_t input_rate, uint32_t channels,
                              uint32_t channel_mask);

// Mixes and resamples `frames` interleaved frames. -1 before configuration or out of memory.
int audio_converter_feed(AudioConverter* conv, const float* frames, size_t frame_count);

// Flushes and hands over the output: a heap block the caller frees with std::free (null when
// empty) and its count. The converter is empty afterwards and may be fed again.
int audio_converter_take(AudioConverter* conv, float** samples, size_t* count);

// The output so far without flushing (the resampler keeps its history): `samples` points into
// the converter and is valid until the next call on it; the converter then counts from empty.
int audio_converter_drain(AudioConverter* conv, const float** samples, size_t* count);

void audio_converter_free(AudioConverter* conv);

// ---- The system decoder ----
// On Linux FFmpeg's libraries in-process. Every decoded sample is handed back as the
// container stores it: edit lists are not applied and MP3 priming and padding are kept, so
// the front end's own corrections fix the timing.

constexpr int kMediaDecodeOk = 0;
constexpr int kMediaDecodeNoAudio = -1;
constexpr int kMediaDecodeFailed = -2;
constexpr int kMediaDecodeUnavailable = -3;

bool media_foundation_available();

// Decodes the best audio stream of `path` (UTF-8) to mono floats at `output_rate`. On
// kMediaDecodeOk `*samples` (freed with std::free, null when empty) and `*count` are set; on
// kMediaDecodeFailed `error` holds "reason (0x%08lx)".
int media_foundation_decode(const char* path, uint32_t output_rate, float** samples,
                            size_t* count, char* error, size_t error_size);

}  // namespace zelvor
