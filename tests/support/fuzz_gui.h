#pragma once
// What a fuzz target that lays out, draws or prints text needs: one offscreen QGuiApplication
// for the process, made on the first run, with the log silenced.
//
// fontconfig keeps what it finds for a character it had not seen before for the life of the
// process: not a leak of a run. A target that includes this header says so to LeakSanitizer.

#include <QByteArray>
#include <QGuiApplication>

#include "platform/foundation/log.h"

extern "C" __attribute__((visibility("default"), used)) inline const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace testsupport {

inline void fuzzGuiApplication() {
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    foundation::setLogSink([](const foundation::LogRecord&) {});
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

}  // namespace testsupport
