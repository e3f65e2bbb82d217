#pragma once
// The process-wide locks of the metafile libraries, held around every call into them.
//
// libwmf keeps static buffers in its font and file-name code, and libemf2svg a static record
// counter in its comment handler: two plays at once on different threads would share them. The
// Visio engine and the rich text kits both play metafiles, from the application and from
// plugins, so the locks live here, once in the process.

#include <mutex>

#include "platform/foundation/export.h"

namespace foundation {

FOUNDATION_EXPORT std::mutex& libwmfMutex();
FOUNDATION_EXPORT std::mutex& libemf2svgMutex();

}  // namespace foundation
