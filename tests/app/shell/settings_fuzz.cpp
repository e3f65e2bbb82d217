// Fuzz target: bytes as the settings file, read as a launch reads it: the view settings record
// of every key in it, the recent documents and the bookmark library. Reading rewrites nothing;
// a changed view setting reads back and leaves every other setting as it was.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "core/XVBaseFunction.h"
#include "core/XVPreviewInfo.h"
#include "platform/foundation/log.h"
#include "shell/XVBookmarkLib.h"
#include "shell/XVRecentDocuments.h"
#include "support/fuzz_input.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::map<QString, QVariant> everything() {
  std::map<QString, QVariant> values;
  auto defaults = XVBaseFunction::userDefaults();
  for (const QString& key : defaults->allKeys()) values[key] = defaults->value(key);
  return values;
}

bool sameRecord(const XVPreviewInfo& a, const XVPreviewInfo& b) {
  const bool sameZoom = a.zoomValue() == b.zoomValue() || (std::isnan(a.zoomValue()) && std::isnan(b.zoomValue()));
  return a.oneOrTwoPageIsOne() == b.oneOrTwoPageIsOne() && a.pageContinue() == b.pageContinue() &&
         a.showLeft() == b.showLeft() && a.widthStretch() == b.widthStretch() && sameZoom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool setUp = [] {
    // Before the first QSettings: the user defaults of this process live in its scratch folder.
    ::setenv("XDG_CONFIG_HOME", (testsupport::fuzzScratch() / "config").c_str(), 1);
    foundation::setLogSink([](const foundation::LogRecord&) {});
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});  // Qt's notes on odd values
    return true;
  }();
  (void)setUp;
  XVBaseFunction::releaseAppEndObjects();
  const QString file = XVBaseFunction::userDefaults()->fileName();
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QDir().mkpath(QFileInfo(file).path());
  {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size()) std::abort();
    // QSettings reads a file again only when its time or size changed: each input gets a time of its own.
    static qint64 stamp = 1000000000;
    if (!f.setFileTime(QDateTime::fromSecsSinceEpoch(++stamp), QFileDevice::FileModificationTime)) std::abort();
  }

  const std::map<QString, QVariant> before = everything();
  int records = 0;
  for (const auto& [key, value] : before) {
    if (records++ == 64) break;  // a bounded read per input
    if (key.isEmpty()) continue;  // names no record ("=")
    const auto info = XVPreviewInfo::preViewInfoDocumentKey(key);
    if (!info || info->documentKey() != key || !info->searchString().isEmpty()) std::abort();
  }
  (void)XVRecentDocuments::recentDocuments();
  if (readAll(file) != input) std::abort();  // reading rewrites nothing

  // A changed view setting of a document (keyed by its content) is stored; every other setting
  // stays as it was.
  const QString key = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e0");
  const auto changed = XVPreviewInfo::preViewInfoDocumentKey(key);
  changed->setZoomValue(changed->zoomValue() == 2.5 ? 0.5 : 2.5);
  const auto back = XVPreviewInfo::preViewInfoDocumentKey(key);
  if (!back || !sameRecord(*back, *changed)) std::abort();
  std::map<QString, QVariant> after = everything();
  std::map<QString, QVariant> others = before;
  after.erase(key);
  others.erase(key);
  if (after != others) std::abort();

  // The bookmark library, from whatever the file holds under its key.
  if (!XVBookmarkLib::ShareBookmarkLib()) std::abort();
  XVBaseFunction::releaseAppEndObjects();
  return 0;
}
