// Fuzz target: bytes as what a later launch sends the running instance. However the bytes are
// cut on their way, the same messages are read, none holding an empty path or a line break; and
// paths sent (the input cut at its NUL bytes) are read back as sent.
#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include "shell/XVInstanceMessage.h"

namespace {

struct Read {
  QList<QStringList> messages;
  bool readable = true;
  bool operator==(const Read&) const = default;
};

// Reads `bytes` in pieces of the given sizes, in turn (the whole at once for none).
Read readInPieces(const QByteArray& bytes, const QByteArray& sizes) {
  XVInstanceMessage::Reader reader;
  Read read;
  qsizetype at = 0;
  for (qsizetype turn = 0; at < bytes.size() && read.readable; ++turn) {
    const qsizetype piece = sizes.isEmpty() ? bytes.size() : 1 + static_cast<unsigned char>(sizes[turn % sizes.size()]) % 16;
    read.readable = reader.append(bytes.mid(at, piece));
    read.messages += reader.takeMessages();
    at += piece;
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const Read whole = readInPieces(bytes, {});
  if (readInPieces(bytes, bytes) != whole || readInPieces(bytes, QByteArray(1, '\0')) != whole) std::abort();
  for (const QStringList& message : whole.messages) {
    for (const QString& path : message)
      if (path.isEmpty() || path.contains(u'\n')) std::abort();
  }

  QStringList paths;
  for (const QByteArray& part : bytes.split('\0')) paths << QString::fromUtf8(part);
  QStringList framed;
  for (const QString& path : paths)
    if (!path.isEmpty() && !path.contains(u'\n')) framed << path;
  const QByteArray message = XVInstanceMessage::encode(paths);
  const Read back = readInPieces(message, bytes);
  if (message.size() > XVInstanceMessage::kMaximumSize ? back.readable : back != Read{{framed}, true}) std::abort();
  return 0;
}
