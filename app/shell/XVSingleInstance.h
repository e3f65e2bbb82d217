#pragma once
// One running instance per user and display: a later launch hands its paths to the running one over a
// local socket and exits.
//
// The instance holds the name by a lock on a file beside the socket (the kernel lets it go with the
// process, however it ends) and listens on the socket. It gives the name up the moment it starts to
// quit, before it waits for anything, so that the next launch becomes the instance at once.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalServer;

class XVSingleInstance : public QObject {
  Q_OBJECT
 public:
  // The server name for this user, display and application, in the user's runtime folder.
  static QString defaultServerName();

  explicit XVSingleInstance(QString serverName, QObject* parent = nullptr);
  ~XVSingleInstance() override;

  enum class Role {
    HandedOver,  // the running instance took the paths
    Instance,    // this launch is the running instance now
    Beside,      // an instance holds the name but did not answer within the wait: run without it
  };
  // What a launch with `paths` is: it hands them to the running instance, or becomes the instance
  // when none runs. An instance that holds the name without answering (busy, or quitting and not
  // yet gone) is waited for up to `wait`.
  Role claim(const QStringList& paths, std::chrono::milliseconds wait);

  // Hands `paths` to a running instance; YES when one took them.
  bool sendToRunningInstance(const QStringList& paths, int timeoutMs = 1000) const;
  // Becomes the running instance; NO when the name is held, by a live instance or by a launch
  // becoming one. A stale socket of an instance that ended uncleanly is replaced.
  bool listen();
  bool isListening() const { return server_ != nullptr; }
  // Gives the name up: no more paths are taken, the socket and the lock go. Safe to repeat.
  void resign();

 signals:
  void pathsReceived(const QStringList& paths);

 private:
  enum class Delivery { NoInstance, Delivered, Dropped, NoAnswer };
  Delivery deliver(const QStringList& paths, std::chrono::steady_clock::time_point deadline) const;

  QString serverName_;
  QLocalServer* server_ = nullptr;
  int lockFd_ = -1;
};
