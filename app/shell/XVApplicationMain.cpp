#include "shell/XVApplicationMain.h"

#include <QApplication>
#include <QFileInfo>

#include <chrono>
#include <optional>

#include "core/ProductInfo.h"
#include "core/XVBaseFunction.h"
#include "shell/AppDelegate.h"
#include "shell/MainQueueBridge.h"
#include "shell/XVApplicationEnd.h"
#include "shell/XVBrowserControl.h"
#include "shell/XVBrowserExport.h"
#include "shell/XVDocumentLoadManager.h"
#include "shell/XVModulPlugins.h"
#include "shell/XVSingleInstance.h"

namespace {

// How long a launch waits for a running instance that holds the name without answering: one
// that is busy, or one that quits (it gives the name up at once and is gone within the quit wait).
constexpr std::chrono::milliseconds kLaunchWait = XVQuitWait + std::chrono::seconds(2);

QStringList absolutePaths(const QStringList& arguments) {
  QStringList paths;
  for (const QString& argument : arguments) {
    if (argument.isEmpty()) continue;
    paths << QFileInfo(argument).absoluteFilePath();
  }
  return paths;
}

}  // namespace

int XVApplicationMain(int argc, char** argv, const std::function<void(AppDelegate&)>& started) {
  int status = 0;
  std::chrono::steady_clock::time_point quitDeadline;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName(ProductInfo::AppName());
    QApplication::setApplicationVersion(ProductInfo::Version());
    QApplication::setOrganizationDomain(XVBaseFunction::applicationId());
    QApplication::setDesktopFileName(XVBaseFunction::applicationId());
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList paths = absolutePaths(QApplication::arguments().mid(1));
    XVSingleInstance instance(XVSingleInstance::defaultServerName());
    if (instance.claim(paths, kLaunchWait) == XVSingleInstance::Role::HandedOver) return 0;

    MainQueueBridge::install();
    registerModulPlugins();
    {
      AppDelegate delegate;
      delegate.browserControl()->setDocumentLoader(XVDocumentLoadManager::ShareDocumentLoadManager());
      XVBrowserExport::install(delegate.browserControl());
      QObject::connect(&instance, &XVSingleInstance::pathsReceived, &delegate, [&delegate](const QStringList& received) {
        for (const QString& path : received) delegate.application_openFile(path);
        delegate.window()->raise();
        delegate.window()->activateWindow();
      });
      // The quit begins when the window closes (or the event loop ends otherwise): the next
      // launch becomes the instance at once, and the process ends within the quit wait whatever
      // any thread, this one included, is stuck in from then on.
      std::optional<std::chrono::steady_clock::time_point> quitStart;
      const auto beginQuit = [&instance, &quitStart](int exitStatus) {
        if (quitStart) return;
        quitStart = std::chrono::steady_clock::now();
        instance.resign();
        XVEndProcessAtDeadline(exitStatus, *quitStart + XVQuitWait);
      };
      QObject::connect(delegate.window(), &XVMainWindow::windowShouldClose, &instance, [&beginQuit] { beginQuit(0); });
      delegate.window()->show();
      delegate.applicationDidFinishLaunching();
      for (const QString& path : paths) delegate.application_openFile(path);
      if (started) started(delegate);
      status = QApplication::exec();
      beginQuit(status);
      quitDeadline = *quitStart + XVQuitWait - XVQuitSettle;
      delegate.window()->hide();
      // The tabs still open write back their changes; then running conversions are asked to stop
      // and every worker thread is waited for, while the modules, views and windows they call
      // are still there.
      delegate.browserControl()->writeBackOpenDocuments(quitDeadline);
      XVEndWorkers(status, quitDeadline);
    }
    MainQueueBridge::uninstall();
    status = XVEndApplication(status, quitDeadline);
  }
  return status;
}
