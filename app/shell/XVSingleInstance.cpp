#include "shell/XVSingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <thread>

#include "platform/foundation/log.h"
#include "core/XVBaseFunction.h"

namespace {
// One path a line, UTF-8; the sender closes the connection when done.
constexpr qint64 kMaximumMessage = 1 << 20;

// Whether a server takes connections under `name` (a stale socket file refuses them).
bool serverAnswers(const QString& name) {
  QLocalSocket probe;
  probe.connectToServer(name);
  const bool connected = probe.waitForConnected(500);
  probe.abort();
  return connected;
}

QString lockPathFor(const QString& serverName) {
  const QString file = serverName + QStringLiteral(".lock");
  return serverName.contains(u'/') ? file : QDir::temp().filePath(file);
}
}  // namespace

QString XVSingleInstance::defaultServerName() {
  // One instance per user and display, in the user's private runtime folder.
  QByteArray seat = QDir::homePath().toUtf8();
  seat += '\n' + qgetenv("WAYLAND_DISPLAY") + '\n' + qgetenv("DISPLAY");
  const QString name = XVBaseFunction::applicationId() + QLatin1Char('-') +
                       QString::fromLatin1(QCryptographicHash::hash(seat, QCryptographicHash::Md5).toHex().left(12));
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

XVSingleInstance::XVSingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

XVSingleInstance::~XVSingleInstance() { resign(); }

XVSingleInstance::Delivery XVSingleInstance::deliver(const QStringList& paths,
                                                     std::chrono::steady_clock::time_point deadline) const {
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<qint64>(ms.count(), 1, std::numeric_limits<int>::max()));
  };
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(left())) return Delivery::NoInstance;
  QByteArray message;
  for (const QString& path : paths) {
    if (path.contains(u'\n')) continue;  // cannot be framed; never split into two paths
    message += path.toUtf8() + '\n';
  }
  message += '\n';  // end of message
  socket.write(message);
  socket.flush();
  // The running instance answers once it has the paths. One that quits closes the connection
  // unanswered when it gives up the name.
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!socket.waitForReadyRead(left())) {
      if (socket.state() != QLocalSocket::ConnectedState || socket.error() != QLocalSocket::SocketTimeoutError)
        return Delivery::Dropped;
      if (std::chrono::steady_clock::now() >= deadline) return Delivery::NoAnswer;
      continue;
    }
    answer += socket.readAll();
  }
  socket.disconnectFromServer();
  return answer.startsWith("ok") ? Delivery::Delivered : Delivery::Dropped;
}

bool XVSingleInstance::sendToRunningInstance(const QStringList& paths, int timeoutMs) const {
  return deliver(paths, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) == Delivery::Delivered;
}

XVSingleInstance::Role XVSingleInstance::claim(const QStringList& paths, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const Delivery delivery = deliver(paths, deadline);
    if (delivery == Delivery::Delivered) return Role::HandedOver;
    // No instance took them: one that quits has given the name up, or is about to.
    if (listen()) return Role::Instance;
    if (delivery == Delivery::NoAnswer || std::chrono::steady_clock::now() >= deadline) {
      foundation::log(foundation::LogLevel::Warning, "instance",
                      "the running instance does not answer; this window runs beside it");
      return Role::Beside;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool XVSingleInstance::listen() {
  if (server_) return true;
  // The lock decides between launches racing for the name and keeps it while the instance lives.
  const QString lockPath = lockPathFor(serverName_);
  int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    foundation::log(foundation::LogLevel::Warning, "instance", "cannot open " + lockPath.toStdString());
  } else {
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const bool held = errno == EWOULDBLOCK;
      if (!held) foundation::log(foundation::LogLevel::Warning, "instance", "cannot lock " + lockPath.toStdString());
      ::close(fd);
      if (held) return false;
      fd = -1;
    }
  }
  auto giveUp = [&fd] {
    if (fd >= 0) ::close(fd);
    return false;
  };
  // Listening with access options replaces whatever socket file has the name, so ask first: an
  // instance that could not take the lock still keeps the name while it answers.
  if (serverAnswers(serverName_)) return giveUp();
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName_)) {
    foundation::log(foundation::LogLevel::Warning, "instance", server_->errorString().toStdString());
    delete server_;
    server_ = nullptr;
    return giveUp();
  }
  lockFd_ = fd;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        if (buffer->size() > kMaximumMessage) {
          socket->abort();
          return;
        }
        if (!buffer->endsWith("\n\n") && *buffer != "\n") return;
        QStringList paths;
        for (const QByteArray& line : buffer->split('\n'))
          if (!line.isEmpty()) paths << QString::fromUtf8(line);
        buffer->clear();
        socket->write("ok\n");
        socket->flush();
        emit pathsReceived(paths);
      });
    }
  });
  return true;
}

void XVSingleInstance::resign() {
  // Closing removes the socket file; the lock goes after it, so that whoever takes the lock next
  // finds the name free.
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
}
