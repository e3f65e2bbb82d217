// The program itself, for instance_process_test, with a hand on its keyboard and an eye on its
// tabs. Its arguments are the program's; the environment says what else it does:
//
//   LECTERN_DRIVER_TABS=FILE      writes the paths of its open tabs to FILE, one a line, at the
//                                 start and whenever they change
//   LECTERN_DRIVER_QUIT=WHEN      presses Ctrl+Q once a conversion runs ("converting") or once a
//                                 document's pages are shown ("shown", a second later so that its
//                                 page is being drawn)
//   LECTERN_DRIVER_QUITTING=FILE  made just before that key press
//   LECTERN_DRIVER_STALL=1        the GUI thread never returns from the quit's start (as if a
//                                 call there were stuck)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include "shell/AppDelegate.h"
#include "shell/XVApplicationMain.h"
#include "shell/XVBrowserControl.h"
#include "shell/XVDocumentLoadManager.h"
#include "shell/XVOpenDocuments.h"

namespace {

QString setting(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

void writeLines(const QString& path, const QStringList& lines) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  for (const QString& line : lines) file.write(line.toUtf8() + '\n');
  file.commit();
}

bool anyShown(const XVOpenDocuments& documents) {
  for (const QString& path : documents.paths()) {
    const auto document = documents.find(path);
    if (document && document->loadState() == XVOpenDocument::LoadState::Shown) return true;
  }
  return false;
}

void drive(AppDelegate& delegate) {
  auto* timer = new QTimer(&delegate);
  auto reported = std::make_shared<QStringList>();
  auto quitAt = std::make_shared<qint64>(-1);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  const QString tabsFile = setting("LECTERN_DRIVER_TABS");
  const QString quitWhen = setting("LECTERN_DRIVER_QUIT");
  const QString quittingFile = setting("LECTERN_DRIVER_QUITTING");
  if (!tabsFile.isEmpty()) writeLines(tabsFile, {});
  if (setting("LECTERN_DRIVER_STALL") == QLatin1String("1")) {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
  }
  QObject::connect(timer, &QTimer::timeout, &delegate, [&delegate, timer, reported, quitAt, clock, tabsFile, quitWhen,
                                                        quittingFile] {
    const XVOpenDocuments& documents = delegate.browserControl()->openDocuments();
    if (!tabsFile.isEmpty() && documents.paths() != *reported) {
      *reported = documents.paths();
      writeLines(tabsFile, *reported);
    }
    if (*quitAt < 0) {
      if (quitWhen == QLatin1String("converting") &&
          XVDocumentLoadManager::ShareDocumentLoadManager()->runningConversions() > 0)
        *quitAt = clock->elapsed();
      if (quitWhen == QLatin1String("shown") && anyShown(documents)) *quitAt = clock->elapsed() + 1000;
      return;
    }
    if (clock->elapsed() < *quitAt) return;
    timer->stop();
    if (!quittingFile.isEmpty()) writeLines(quittingFile, {});
    delegate.window()->activateWindow();
    QTest::keyClick(delegate.window(), Qt::Key_Q, Qt::ControlModifier);
  });
  timer->start(20);
}

}  // namespace

int main(int argc, char** argv) { return XVApplicationMain(argc, argv, drive); }
