// Fuzz target: bytes as the conversion cache's index "lib_config", read as a launch reads it. An
// index that cannot be read is set aside whole and the cache starts empty; one that is read is
// left as it was, names only files inside the cache folder, and reads back the same once written.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/log.h"
#include "shell/XVFileCacheLib.h"
#include "shell/XVFileKey.h"
#include "support/fuzz_input.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The keys the index names, whether or not they were taken.
QStringList namedKeys(const QByteArray& index) { return QJsonDocument::fromJson(index).object().value("items").toObject().keys(); }

// What the cache answers for every key the index names; each path lies in the cache folder.
QStringList answers(const XVFileCacheLib& lib, const QStringList& keys) {
  QStringList out;
  int found = 0;
  for (const QString& key : keys) {
    const XVFileCacheItem item = lib.itemByID(key);
    const QString path = lib.cacheFilePathByID(key);
    if (item.isNull()) {
      if (!path.isNull()) std::abort();
      continue;
    }
    ++found;
    if (item.ID() != key || !XVFileKey::isWellFormedKey(key)) std::abort();
    if (path != lib.libPath() + QLatin1Char('/') + item.name() || item.name().contains(QLatin1Char('/')) ||
        !XVFileKey::isWellFormedKey(item.name()))
      std::abort();
    out << key + QLatin1Char('=') + item.name();
  }
  if (found != lib.cacheFileCount()) std::abort();  // nothing but what the index names
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (foundation::setLogSink([](const foundation::LogRecord&) {}), true);
  (void)quiet;
  const auto folder = testsupport::fuzzScratch() / "cache";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const QString libPath = QString::fromStdString(folder.string());
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  testsupport::writeFuzzInput("cache/lib_config", data, size);

  XVFileCacheLib lib(libPath);
  const QString index = lib.libFilePath();
  const QStringList keys = namedKeys(input);
  const QStringList read = answers(lib, keys);
  if (QFile::exists(index + QStringLiteral(".bad"))) {
    // Set aside whole; the cache starts empty.
    if (readAll(index + QStringLiteral(".bad")) != input || QFile::exists(index) || lib.cacheFileCount() != 0)
      std::abort();
  } else if (readAll(index) != input) {
    std::abort();  // reading never rewrites
  }

  // Written and read again by the next launch: the same entries.
  if (!lib.saveToLocal()) std::abort();
  XVFileCacheLib again(libPath);
  if (answers(again, keys) != read || again.cacheFileCount() != lib.cacheFileCount()) std::abort();
  return 0;
}
