// Fuzz target: bytes as the bookmark library stored in the user defaults, read as the next launch
// reads it, then changed and read again. What cannot be read is kept aside as it was; what is
// read keeps every listed bookmark reachable, and what is saved reads back the same.
#include <QJsonDocument>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "core/XVBaseFunction.h"
#include "platform/foundation/log.h"
#include "shell/XVBookmarkLib.h"
#include "support/fuzz_input.h"

namespace {

const QString kLibKey = QStringLiteral("BOOK_MARK_LIB_KEY");

// Every listed identifier names a stored bookmark and is listed once in the library, and the
// non-empty groups are counted and found as listed.
void checkConsistent(const XVBookmarkLib& lib) {
  qsizetype nonEmpty = 0;
  QSet<QString> seen;
  for (const auto& grop : lib.gropArray()) {
    for (const QString& id : grop->bookmarkIDArray()) {
      const auto mark = lib.bookmarkByID(id);
      if (!mark || mark->ID() != id || seen.contains(id)) std::abort();
      seen.insert(id);
    }
    if (grop->bookmarkCount() > 0 && lib.gropNonEmptyAtIndex(nonEmpty++) != grop) std::abort();
  }
  if (lib.gropNonEmptyCount() != nonEmpty || lib.gropNonEmptyAtIndex(nonEmpty)) std::abort();
}

QByteArray encoded(const XVBookmarkLib& lib) { return QJsonDocument(lib.encodeWithCoder()).toJson(QJsonDocument::Compact); }

// The library the next launch reads.
std::shared_ptr<XVBookmarkLib> relaunch() {
  XVBaseFunction::releaseAppEndObjects();
  return XVBookmarkLib::ShareBookmarkLib();
}

// What is saved is what the library holds.
void checkSaved(const XVBookmarkLib& lib) {
  const QByteArray held = encoded(lib);
  if (encoded(*relaunch()) != held) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool setUp = [] {
    // Before the first QSettings: the user defaults of this process live in its scratch folder.
    ::setenv("XDG_CONFIG_HOME", (testsupport::fuzzScratch() / "config").c_str(), 1);
    foundation::setLogSink([](const foundation::LogRecord&) {});
    return true;
  }();
  (void)setUp;
  XVBaseFunction::releaseAppEndObjects();
  const QString stored = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  {
    auto defaults = XVBaseFunction::userDefaults();
    defaults->clear();
    defaults->setValue(kLibKey, stored);
  }

  auto lib = XVBookmarkLib::ShareBookmarkLib();
  const bool setAside = !XVBaseFunction::userDefaults()->contains(kLibKey);
  if (setAside) {
    if (XVBaseFunction::userDefaults()->value(QStringLiteral("BOOK_MARK_LIB_KEY_unreadable")).toString() != stored)
      std::abort();  // kept as it was
    if (lib->gropCount() != 0) std::abort();
  }
  checkConsistent(*lib);
  // Decoding what the library encodes gives the same library.
  if (encoded(*XVBookmarkLib::initWithCoder(lib->encodeWithCoder())) != encoded(*lib)) std::abort();

  // A new bookmark for the first document goes to the front of its group and is saved.
  const QString path = lib->gropCount() > 0 && !lib->gropAtIndex(0)->filePath().isEmpty()
                           ? lib->gropAtIndex(0)->filePath()
                           : QStringLiteral("/home/ann/new.pdf");
  const auto added = lib->addBookmarkNamed(QStringLiteral("fuzz"), path, 7);
  if (!added || lib->bookmarkByID(added->ID()) != added || lib->gropByFilePath(path)->bookmarkIDByIndex(0) != added->ID())
    std::abort();
  checkConsistent(*lib);
  checkSaved(*lib);

  // A group cleared, another removed with its bookmarks.
  lib = XVBookmarkLib::ShareBookmarkLib();
  const auto cleared = lib->gropAtIndex(0);
  lib->clearBookmarkByGrop(cleared);
  if (cleared && (cleared->bookmarkCount() != 0 || lib->gropAtIndex(0) != cleared)) std::abort();
  if (lib->gropCount() > 1 && !lib->gropAtIndex(lib->gropCount() - 1)->filePath().isEmpty()) {
    const auto removed = lib->gropByFilePath(lib->gropAtIndex(lib->gropCount() - 1)->filePath());
    const QStringList ids = removed->bookmarkIDArray();
    lib->removeGropByFilePath(removed->filePath());
    for (const QString& id : ids)
      if (lib->bookmarkByID(id)) std::abort();
  }
  checkConsistent(*lib);
  checkSaved(*lib);

  // Removing every bookmark leaves no group listing one.
  lib = XVBookmarkLib::ShareBookmarkLib();
  QStringList ids;
  for (const auto& grop : lib->gropArray()) ids += grop->bookmarkIDArray();
  for (const QString& id : ids) lib->removeBookmarkByID(id);
  if (lib->gropNonEmptyCount() != 0) std::abort();
  checkConsistent(*lib);
  checkSaved(*lib);
  XVBaseFunction::releaseAppEndObjects();
  return 0;
}
