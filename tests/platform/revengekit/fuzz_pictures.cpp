// Fuzz target: bytes read as a picture of a Works or WordPerfect document (whatever they are:
// the bytes decide) and, when they can be drawn, drawn on a small bitmap, as a conversion does.
#include <QGuiApplication>
#include <QImage>

#include <cstdint>

#include "platform/foundation/log.h"
#include "platform/revengekit/Pictures.h"

// fontconfig keeps what it finds for a character it had not seen before (WMF text is set in
// Qt's fonts) for the life of the process: not a leak of a run.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int argc = 1;
  static char name[] = "pictures-fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    foundation::setLogSink([](const foundation::LogRecord&) {});
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const revengekit::Picture picture = revengekit::readPicture(bytes, QStringLiteral("image/pict"));
  if (picture.drawable()) revengekit::pictureBitmap(picture, QSizeF(48, 32), 1.0);
  return 0;
}
