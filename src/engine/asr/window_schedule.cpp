// Decoding planned windows: on one lane the next window's encoder overlaps the current
// window's decoder; with several lanes, windows are decoded side by side and delivered in order.
#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "engine/asr/lane_choice.h"
#include "engine/asr/recognizer_state.h"
#include "engine/asr/transcription.h"
#include "engine/asr/window_decode.h"
#include "engine/model/weights.h"
#include "engine/platform/thread_pool.h"

namespace zelvor {

namespace {

// Turns planned sample ranges into tokens and hands each window to the transcription's deliver in
// window order. The single-lane path alternates two encoder buffers and posts decoding to the pool
// while the calling thread reads and encodes ahead. The multi-lane path gives each lane its own
// recognizer, lets lanes claim window numbers from a shared counter, and parks finished tokens
// until their turn comes. Both paths fetch samples through one helper, which several lanes may
// call at once, so the reader has to allow concurrent reads.
bool read_range(Transcription& t, size_t k, std::vector<float>& x) {
  const PlannedWindow& w = t.windows()[k];
  try {
    x.resize(size_t(w.decode_end - w.start));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return t.reader.read(w.start, x.data(), x.size());
}

struct PostedDecode {
  Recognizer* r;
  uint32_t t8;
  int buffer;
  std::vector<Token>* tokens;
  bool ok;
};

void run_posted(void* arg) {
  auto* d = static_cast<PostedDecode*>(arg);
  d->ok = window_tokens(*d->r, d->t8, d->buffer, false, d->tokens);
}

}  // namespace

Outcome decode_windows(Transcription& t, size_t first, size_t end) {
  Recognizer& r = t.r;
  std::vector<float> x;
  std::vector<Token> tokens[2];
  uint32_t t8 = 0;
  if (first >= end) return Outcome::done;
  if (!read_range(t, first, x) || !window_encode(r, x.data(), int64_t(x.size()), 0, &t8)) {
    return Outcome::failed;
  }
  for (size_t h = first; h < end; ++h) {
    // Buffers alternate from the first window: windows 5, 6, 7 use 0, 1, 0. The encoder for h + 1
    // therefore writes 1 - buffer while the decoder still works from buffer.
    const int buffer = int((h - first) % 2);
    if (h + 1 < end) {
      // The task lives on this stack frame and the worker writes through its pointers, so no path
      // may leave this block before pool_wait_posted returns.
      PostedDecode task{&r, t8, buffer, &tokens[buffer], false};
      pool_post(r.pool, run_posted, &task);
      uint32_t next = 0;
      const bool read = read_range(t, h + 1, x);
      const bool encoded = read && window_encode(r, x.data(), int64_t(x.size()), 1 - buffer, &next);
      // The wait precedes both checks so that a failed read or encode still lets the worker finish
      // with task and tokens; task.ok has no result before it.
      pool_wait_posted(r.pool);
      if (!encoded || !task.ok) return Outcome::failed;
      t8 = next;
    } else if (!window_tokens(r, t8, buffer, true, &tokens[buffer])) {
      return Outcome::failed;
    }
    const Outcome o = t.deliver(h, tokens[buffer], r, buffer);
    if (o != Outcome::done) return o;
  }
  return Outcome::done;
}

Outcome decode_in_lanes(Transcription& t, int n) {
  Recognizer& r = t.r;
  const size_t count = t.windows().size();
  int64_t longest = 0;
  // The longest window sizes every lane's work area, since any lane may claim any window. With a
  // hop of 160, a longest window of 480,000 samples gives 3,000 frames.
  for (const PlannedWindow& w : t.windows()) longest = std::max(longest, w.decode_end - w.start);
  const uint32_t frames = uint32_t(longest / int64_t(r.features->hop_length));
  for (int j = 1; j < n; ++j) {
    if (!r.lanes[size_t(j)]) r.lanes[size_t(j)] = recognizer_make(r.model, r.threads / 2);
    if (!r.lanes[size_t(j)]) return Outcome::failed;
  }
  if (!r.lane_pool) r.lane_pool = pool_create(r.lane_count);
  if (!r.lane_pool) return Outcome::failed;
  // Lane 0 is the recognizer itself: its thread share and calibration go back on every way
  // out, or the next file of the run would use fewer threads.
  struct Restore {
    Recognizer& r;
    const int threads = r.threads;
    const int calibration = r.calibration_left;
    ~Restore() {
      r.calibration_left = calibration;
      r.threads = threads;
      pool_set_active(r.pool, threads);
    }
  } restore{r};
  const int threads = restore.threads;
  auto lane = [&](int j) -> Recognizer& { return j == 0 ? r : *r.lanes[size_t(j)]; };
  for (int j = 0; j < n; ++j) {
    Recognizer& l = lane(j);
    l.threads = lane_threads(threads, n, j);
    pool_set_active(l.pool, l.threads);
    // This must follow pool_set_active, because the reservation is sized by the thread count the
    // lane's pool reports.
    if (!area_reserve(l.area, *l.features, *l.weights, frames, pool_threads(l.pool))) {
      return Outcome::failed;
    }
  }
  pool_set_active(r.lane_pool, n);
  r.calibration_left = 0;  // timing needs the whole pool

  EngineMutex* lock = engine_mutex_create();
  if (!lock) return Outcome::failed;
  std::vector<std::optional<std::vector<Token>>> results;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<int> outcome{int(Outcome::done)};
  size_t turn = 0;  // next window to deliver; touched only on the calling thread
  try {
    results.resize(count);
  } catch (const std::bad_alloc&) {
    engine_mutex_free(lock);
    return Outcome::failed;
  }
  auto finish = [&](Outcome o) {
    int expected = int(Outcome::done);
    // The exchange succeeds only while the outcome is still done, so the first lane to stop the
    // run decides the result and later ones can't overwrite it.
    outcome.compare_exchange_strong(expected, int(o));
    stop = true;
  };
  auto deliver_ready = [&](Recognizer& decoder) {
    for (;;) {
      if (stop) return;
      engine_mutex_lock(lock);
      std::optional<std::vector<Token>> ready;
      // A gap ends delivery: if window 2 is ready before window 1, it stays here, and both go out
      // in one call once window 1 is stored.
      if (turn < count && results[turn]) ready = std::move(results[turn]);
      engine_mutex_unlock(lock);
      if (!ready) return;
      const Outcome o = t.deliver(turn, *ready, decoder, 0);
      ++turn;
      if (o != Outcome::done) return finish(o);
    }
  };
  pool_run_each(r.lane_pool, n, [&](int piece, int thread) {
    Recognizer& l = lane(piece);
    std::vector<float> x;
    std::vector<Token> tokens;
    while (!stop) {
      const size_t k = next.fetch_add(1);
      if (k >= count) break;
      if (!read_range(t, k, x) || !window_decode(l, x.data(), int64_t(x.size()), 0, &tokens)) {
        finish(Outcome::failed);
        break;
      }
      engine_mutex_lock(lock);
      results[k] = std::move(tokens);
      engine_mutex_unlock(lock);
      tokens = {};
      // Only the pool's thread 0 delivers from inside the run, which keeps turn and t.deliver on
      // one thread; the other lanes just store their tokens.
      if (thread == 0) deliver_ready(l);
    }
  });
  // Windows that other threads stored after thread 0 last looked are still waiting, so they are
  // delivered here once all lanes have finished.
  deliver_ready(r);
  engine_mutex_free(lock);
  return Outcome(outcome.load());
}

}  // namespace zelvor
