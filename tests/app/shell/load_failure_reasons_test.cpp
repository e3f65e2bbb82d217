// Files that do not open, of every format, through the load manager and the real modules: every
// one ends with a reason, and the reasons a user can act on are the ones the user is shown.

#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/gui_test_app.h"
#include "core/XVErrorTexts.h"
#include "platform/foundation/dispatcher.h"
#include "shell/XVDocumentLoadManager.h"
#include "support/cfb_builder.h"
#include "support/every_modul.h"
#include "support/temp_dir.h"
#include "support/tnef_writer.h"
#include "support/xps_builder.h"

namespace {

// Records how each load ended, per path. opened is true only when the module handed back reports
// an open result. XVLoad_End can come from worker threads or from the main queue, so every access
// takes the mutex.
class Ends : public XVloadDocumentProgressDelegate {
 public:
  void XVLoad_End(std::shared_ptr<ImportInterface> module, const QString& path, const QString& errorInfo) override {
    std::lock_guard lock(mutex_);
    // A later end for the same path replaces the earlier one. Only the last end per path is kept.
    ends_[path] = {module != nullptr && module->hasOpenResult(), errorInfo};
  }
  struct End {
    bool opened = false;
    QString errorInfo;
  };
  // Returns a copy taken under the lock, so callers can walk it while further ends keep arriving.
  std::map<QString, End> ends() const {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<QString, End> ends_;
};

}  // namespace

TEST(LoadFailureReasons, EveryFormatsFailuresEndWithAReason) {
  testsupport::guiApp();
  testsupport::registerEveryModul();

  testsupport::TempDir dir;
  // A zip holding only a fixed page part, so the XPS module sees a package but finds no
  // relationships in it.
  testsupport::ZipWriter noRelationships;
  noRelationships.add("Documents/1/Pages/1.fpage", "<FixedPage/>");
  // A compound file carrying the two streams named for an encrypted package. The XPS case expects
  // this to be reported as password protected.
  const std::string encrypted = testsupport::compoundFile(
      {{"EncryptionInfo", std::string("\x04\x00\x04\x00\x40\x00\x00\x00", 8)}, {"EncryptedPackage", std::string(9000, 'x')}});
  struct Case {
    const char* name;
    std::string bytes;
    QString reason;  // empty: any reason
  };
  // Only the cases whose reason a user can act on pin the exact text. Every other case only has to
  // end with some non-blank reason.
  const Case cases[] = {
      {"garbage.pdf", "not a PDF at all", {}},
      {"empty.pdf", "", {}},
      {"garbage.wps", "not a Works document", {}},
      {"garbage.wpd", "not a WordPerfect document", {}},
      {"garbage.xps", "not a package", {}},
      {"no-relationships.xps", noRelationships.bytes(), {}},
      {"encrypted.xps", encrypted, XVErrorText::passwordProtected()},
      {"garbage.djvu", "AT&TFORM not djvu", {}},
      {"garbage.vsd", "not a drawing", {}},
      {"garbage.vsdx", "not a drawing package", {}},
      {"garbage.dat", "not a mail container", XVErrorText::notAMailContainer()},
      {"empty.dat", testsupport::TnefWriter().bytes(), XVErrorText::nothingReadable()},
  };
  auto manager = XVDocumentLoadManager::initWithCacheLibPath(QString::fromStdString((dir / "cache").string()));
  ASSERT_TRUE(manager);
  auto ends = std::make_shared<Ends>();
  for (const Case& c : cases)
    manager->loadDocumentByFilePath(QString::fromStdString(dir.write(c.name, c.bytes).string()), ends);
  const QString gone = QString::fromStdString((dir / "gone.pdf").string());
  // gone.pdf is never written, so its load has to fail with the missing-file reason rather than
  // reach a module.
  manager->loadDocumentByFilePath(gone, ends);
  // The mail module ends on the main queue.
  const std::size_t expected = std::size(cases) + 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // runMainUntil runs main-queue work in 10 ms slices, with a predicate that never ends a slice
  // early. The loop stops once every case and gone.pdf have ended, or after 60 s so a lost end
  // cannot hang the suite.
  while (ends->ends().size() < expected && std::chrono::steady_clock::now() < deadline)
    foundation::Dispatcher::runMainUntil([] { return false; }, std::chrono::milliseconds(10));
  // Even after every end has arrived, waitUntilIdle makes sure nothing is still running before the
  // map is read and the test returns.
  ASSERT_TRUE(manager->waitUntilIdle(std::chrono::seconds(60)));

  const auto got = ends->ends();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends are keyed by the full path given to the load, so the lookup rebuilds that path from the
    // temp folder.
    const auto end = got.find(QString::fromStdString((dir / c.name).string()));
    ASSERT_NE(end, got.end()) << "no end";
    EXPECT_FALSE(end->second.opened);
    const std::string reason = end->second.errorInfo.toStdString();
    // The reason is trimmed first, so a reason made only of spaces counts as none.
    EXPECT_FALSE(end->second.errorInfo.trimmed().isEmpty());
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(reason, c.reason.toStdString());
    }
  }
  ASSERT_EQ(got.count(gone), 1u);
  EXPECT_EQ(got.at(gone).errorInfo.toStdString(), XVErrorText::fileMissing().toStdString());
}
