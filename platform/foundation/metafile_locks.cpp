/*
 * Each returns one function-local static mutex, shared by every caller in the process.
 */
#include "platform/foundation/metafile_locks.h"

namespace foundation {

std::mutex& libwmfMutex() {
  static std::mutex m;
  return m;
}

std::mutex& libemf2svgMutex() {
  static std::mutex m;
  return m;
}

}  // namespace foundation
