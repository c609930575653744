/*
 * Guards the caller's audio callbacks with one mutex, shared by reading and waiting for samples;
 * empty reads and known lengths return without taking it.
 */
#include "engine/asr/sample_reader.h"

namespace zelvor {

bool SampleReader::read(int64_t first, float* destination, uint64_t count) const {
  if (count == 0) return true;
  if (!source_.read || first < 0) return false;
  std::lock_guard<std::mutex> hold(lock_);
  return source_.read(source_.user, first, destination, count) == 0;
}

int64_t SampleReader::available(int64_t wanted) const {
  if (source_.total >= 0) return source_.total;
  if (!source_.available) return -1;
  // The lock is held while the callback waits, so reads from other threads wait too.
  std::lock_guard<std::mutex> hold(lock_);
  return source_.available(source_.user, wanted);
}

}  // namespace zelvor
