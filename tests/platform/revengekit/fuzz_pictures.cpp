// Fuzz target: bytes read as a picture of a Works or WordPerfect document (whatever they are:
// the bytes decide) and, when they can be drawn, drawn on a small bitmap, as a conversion does.
#include <QImage>

#include <cstdint>

#include "platform/revengekit/Pictures.h"
#include "support/fuzz_gui.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testsupport::fuzzGuiApplication();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const revengekit::Picture picture = revengekit::readPicture(bytes, QStringLiteral("image/pict"));
  if (picture.drawable()) revengekit::pictureBitmap(picture, QSizeF(48, 32), 1.0);
  return 0;
}
