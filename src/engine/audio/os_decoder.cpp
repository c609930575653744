// The system decoder for everything the WAV/AIFF reader does not take: FFmpeg's libraries,
// in-process. Like the platform decoder it stands in for, it hands back every sample the
// codec produces: edit lists are not applied and priming and padding are kept, so the
// front end's own corrections decide the timing.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zelvor/audio.h"

#ifdef ZELVOR_HAVE_LIBAV
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}
#include <algorithm>
#include <new>
#include <string>
#include <vector>
#endif

namespace zelvor {

#ifndef ZELVOR_HAVE_LIBAV

bool media_foundation_available() { return false; }

int media_foundation_decode(const char*, uint32_t, float** samples, size_t* count, char*, size_t) {
  if (samples) *samples = nullptr;
  if (count) *count = 0;
  return kMediaDecodeUnavailable;
}

#else

namespace {

constexpr unsigned long kOutOfMemory = 0x8007000E;
constexpr unsigned long kFail = 0x80004005;

int failure(char* error, size_t size, unsigned long code, const char* reason, int av_error = 0) {
  if (error && size) {
    if (av_error) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(av_error, text, sizeof text);
      std::snprintf(error, size, "%s: %s (0x%08lx)", reason, text, code);
    } else {
      std::snprintf(error, size, "%s (0x%08lx)", reason, code);
    }
  }
  return kMediaDecodeFailed;
}

unsigned long av_code(int e) { return static_cast<unsigned long>(static_cast<uint32_t>(e)); }

bool mp4_family(const AVFormatContext* fmt) {
  return fmt->iformat && std::strncmp(fmt->iformat->name, "mov,", 4) == 0;
}

// MP4-family files use the audio track with the greatest stream id, others the smallest.
int choose_stream(AVFormatContext* fmt) {
  const bool greatest = mp4_family(fmt);
  int chosen = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (chosen < 0 || (greatest ? st->id > fmt->streams[chosen]->id : st->id < fmt->streams[chosen]->id))
      chosen = int(i);
  }
  return chosen;
}

// MP3 through FFmpeg is shaped like the platform decoder's output, which the MP3 timing
// corrections expect: the Xing/Info frame the demuxer consumes comes back as one frame of
// silence, and the decoder's own delay is not in the output.
constexpr uint32_t kMp3DecoderDelay = 529;

// Frames gathered before they go to the converter.
constexpr size_t kFeedFrames = 16384;

// Whether the demuxer consumed a VBR header frame (Xing, Info or VBRI) between the end of the
// file's ID3v2 tags (at most four) and its first packet at `first_packet`.
bool skipped_vbr_header(const char* path, int64_t first_packet) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  int64_t at = 0;
  unsigned char h[10];
  for (int tags = 0; tags < 4; ++tags) {
    if (std::fseek(f, long(at), SEEK_SET) != 0 || std::fread(h, 1, 10, f) != 10 || std::memcmp(h, "ID3", 3) != 0) break;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) break;
    at += 10 + (int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9]) + (h[5] & 0x10 ? 10 : 0);
  }
  bool found = false;
  unsigned char gap[8192];
  if (first_packet > at && first_packet - at <= int64_t(sizeof gap) && std::fseek(f, long(at), SEEK_SET) == 0) {
    size_t n = std::fread(gap, 1, size_t(first_packet - at), f);
    for (size_t i = 0; i + 4 <= n && !found; ++i)
      found = std::memcmp(gap + i, "Xing", 4) == 0 || std::memcmp(gap + i, "Info", 4) == 0 ||
              std::memcmp(gap + i, "VBRI", 4) == 0;
  }
  std::fclose(f);
  return found;
}

struct Decoding {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AudioConverter* conv = nullptr;
  std::vector<float> interleaved;  // decoded frames not yet fed
  size_t pending = 0;
  uint32_t rate = 0, channels = 0, mask = 0;
  bool mp3 = false;
  bool first_packet = true;
  uint32_t lead_frames = 0;   // silent frames to put in front of the first decoded frame
  uint32_t drop_frames = 0;   // decoded frames still to drop
  ~Decoding() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
    audio_converter_free(conv);
  }
};

// The frame's samples from `skip` on, interleaved as floats, written to out. The format is
// looked up once per frame: per sample, the lookups cost more than the AAC decoder itself.
template <typename T, typename Convert>
void convert_frame(const AVFrame* f, bool planar, int skip, int n, uint32_t channels, float* out,
                   Convert convert) {
  if (planar) {
    for (uint32_t c = 0; c < channels; ++c) {
      const T* in = reinterpret_cast<const T*>(f->extended_data[c]) + skip;
      for (int i = 0; i < n; ++i) out[size_t(i) * channels + c] = convert(in[i]);
    }
  } else {
    const T* in = reinterpret_cast<const T*>(f->extended_data[0]) + size_t(skip) * channels;
    for (size_t i = 0; i < size_t(n) * channels; ++i) out[i] = convert(in[i]);
  }
}

void convert_samples(const AVFrame* f, int skip, int n, uint32_t channels, float* out) {
  const AVSampleFormat format = AVSampleFormat(f->format);
  const bool planar = av_sample_fmt_is_planar(format);
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return convert_frame<uint8_t>(f, planar, skip, n, channels, out,
                                    [](uint8_t v) { return float(int(v) - 128) / 128.0f; });
    case AV_SAMPLE_FMT_S16:
      return convert_frame<int16_t>(f, planar, skip, n, channels, out,
                                    [](int16_t v) { return float(v) / 32768.0f; });
    case AV_SAMPLE_FMT_S32:
      return convert_frame<int32_t>(f, planar, skip, n, channels, out,
                                    [](int32_t v) { return float(v) * (1.0f / 2147483648.0f); });
    case AV_SAMPLE_FMT_S64:
      return convert_frame<int64_t>(f, planar, skip, n, channels, out, [](int64_t v) {
        return float(double(v) / 9223372036854775808.0);
      });
    case AV_SAMPLE_FMT_FLT:
      return convert_frame<float>(f, planar, skip, n, channels, out, [](float v) { return v; });
    case AV_SAMPLE_FMT_DBL:
      return convert_frame<double>(f, planar, skip, n, channels, out, [](double v) { return float(v); });
    default:
      std::fill(out, out + size_t(n) * channels, 0.0f);
  }
}

// Hands the frames gathered so far to the converter.
bool feed_pending(Decoding& d) {
  if (d.pending == 0) return true;
  const bool fed = audio_converter_feed(d.conv, d.interleaved.data(), d.pending) == 0;
  d.pending = 0;
  return fed;
}

// 0, or a failure code with the text written.
int feed_frame(Decoding& d, char* error, size_t size) {
  const AVFrame* f = d.frame;
  const uint32_t channels = uint32_t(f->ch_layout.nb_channels);
  const uint32_t rate = uint32_t(f->sample_rate);
  uint32_t mask = 0;
  if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) mask = uint32_t(f->ch_layout.u.mask & 0xFFFFFFFFu);
  if (channels == 0 || rate == 0) return failure(error, size, kFail, "the audio's format could not be read");
  if (channels != d.channels || rate != d.rate || mask != d.mask) {
    // The frames gathered belong to the old format.
    if (!feed_pending(d)) return failure(error, size, kOutOfMemory, "out of memory");
    if (audio_converter_configure(d.conv, rate, channels, mask) != 0)
      return failure(error, size, kFail, "the audio's format cannot be converted");
    d.channels = channels, d.rate = rate, d.mask = mask;
  }
  const int skip = int(std::min<uint32_t>(d.drop_frames, uint32_t(f->nb_samples)));
  d.drop_frames -= uint32_t(skip);
  const size_t n = size_t(f->nb_samples - skip);
  const size_t lead = d.lead_frames;
  d.lead_frames = 0;
  d.interleaved.resize((d.pending + lead + n) * channels);
  float* at = d.interleaved.data() + d.pending * channels;
  std::fill(at, at + lead * channels, 0.0f);
  convert_samples(f, skip, int(n), channels, at + lead * channels);
  d.pending += lead + n;
  // Whole codec frames are too small for the resampler's fast path, which wants many periods.
  if (d.pending >= kFeedFrames && !feed_pending(d)) return failure(error, size, kOutOfMemory, "out of memory");
  return 0;
}

// Whether a decoder's error is about the data it was given. Decoders report damaged data with
// more codes than AVERROR_INVALIDDATA (the AAC decoder gives -1 for a damaged program config
// element); only running out of memory says nothing about the packet.
bool damaged_data(int rc) { return rc < 0 && rc != AVERROR(ENOMEM); }

// Drains every frame the decoder has ready.
int receive_frames(Decoding& d, char* error, size_t size) {
  for (;;) {
    int rc = avcodec_receive_frame(d.codec, d.frame);
    // A damaged frame loses its own samples only; the next packet goes on.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF || damaged_data(rc)) return 0;
    if (rc < 0) return failure(error, size, av_code(rc), "the audio could not be decoded", rc);
    int fed = feed_frame(d, error, size);
    av_frame_unref(d.frame);
    if (fed) return fed;
  }
}

}  // namespace

bool media_foundation_available() { return true; }

int media_foundation_decode(const char* path, uint32_t output_rate, float** samples, size_t* count,
                            char* error, size_t error_size) {
  if (samples) *samples = nullptr;
  if (count) *count = 0;
  if (!path || !samples || !count) return failure(error, error_size, 0x80070057, "the file name could not be read");
  // Engine code never prints; FFmpeg's log is process-wide and only this decoder uses it.
  av_log_set_level(AV_LOG_QUIET);
  Decoding d;
  d.conv = audio_converter_new(output_rate);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.conv || !d.packet || !d.frame) return failure(error, error_size, kOutOfMemory, "out of memory");

  // FFmpeg reads "name:rest" as a protocol address, so a file named "file:a.mp3" would open
  // a.mp3 and "a:b.mp3" would fail; the file protocol's own prefix takes every path literally.
  std::string url;
  try {
    url = std::string("file:") + path;
  } catch (const std::bad_alloc&) {
    return failure(error, error_size, kOutOfMemory, "out of memory");
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "ignore_editlist", "1", 0);
  int rc = avformat_open_input(&d.fmt, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return failure(error, error_size, av_code(rc), "the system decoder cannot open this file", rc);
  rc = avformat_find_stream_info(d.fmt, nullptr);
  if (rc < 0) return failure(error, error_size, av_code(rc), "the system decoder cannot open this file", rc);

  int index = choose_stream(d.fmt);
  if (index < 0) return kMediaDecodeNoAudio;
  for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
    d.fmt->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVCodecParameters* par = d.fmt->streams[index]->codecpar;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return failure(error, error_size, kFail, "no decoder for this file's audio");
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec) return failure(error, error_size, kOutOfMemory, "out of memory");
  rc = avcodec_parameters_to_context(d.codec, par);
  if (rc < 0) return failure(error, error_size, av_code(rc), "no decoder for this file's audio", rc);
  d.codec->request_sample_fmt = AV_SAMPLE_FMT_FLT;
  d.mp3 = par->codec_id == AV_CODEC_ID_MP3 && std::strcmp(d.fmt->iformat->name, "mp3") == 0;
  // MP3 and MP4-family files keep their priming and padding for the front end's corrections;
  // other containers (Ogg's pre-skip, for one) have none and are trimmed here.
  if (d.mp3 || mp4_family(d.fmt)) d.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  rc = avcodec_open2(d.codec, codec, nullptr);
  if (rc < 0) return failure(error, error_size, av_code(rc), "no decoder for this file's audio", rc);

  for (;;) {
    rc = av_read_frame(d.fmt, d.packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return failure(error, error_size, av_code(rc), "the audio could not be decoded", rc);
    if (d.packet->stream_index == index) {
      if (d.first_packet && d.mp3) {
        if (skipped_vbr_header(path, d.packet->pos)) d.lead_frames = uint32_t(par->frame_size > 0 ? par->frame_size : 1152);
        d.drop_frames = kMp3DecoderDelay;
      }
      d.first_packet = false;
      // A full decoder takes the packet again once its frames are out.
      while ((rc = avcodec_send_packet(d.codec, d.packet)) == AVERROR(EAGAIN)) {
        if (int failed = receive_frames(d, error, error_size)) {
          av_packet_unref(d.packet);
          return failed;
        }
      }
      // A damaged packet loses its own samples only, as in every player.
      if (rc < 0 && !damaged_data(rc)) {
        av_packet_unref(d.packet);
        return failure(error, error_size, av_code(rc), "the audio could not be decoded", rc);
      }
      if (int failed = receive_frames(d, error, error_size)) {
        av_packet_unref(d.packet);
        return failed;
      }
    }
    av_packet_unref(d.packet);
  }
  avcodec_send_packet(d.codec, nullptr);
  if (int failed = receive_frames(d, error, error_size)) return failed;
  if (!feed_pending(d)) return failure(error, error_size, kOutOfMemory, "out of memory");
  if (d.channels == 0) {  // nothing decoded
    return kMediaDecodeOk;
  }
  if (audio_converter_take(d.conv, samples, count) != 0) return failure(error, error_size, kOutOfMemory, "out of memory");
  return kMediaDecodeOk;
}

#endif

}  // namespace zelvor
