#pragma once
// What a later launch sends the running instance over the local socket: one path a line
// (UTF-8), then an empty line. Paths that are empty or hold a line break cannot be framed and
// are left out.

#include <QByteArray>
#include <QList>
#include <QStringList>

class XVInstanceMessage {
 public:
  // The most one message may take, its end included.
  static constexpr qsizetype kMaximumSize = 1 << 20;

  static QByteArray encode(const QStringList& paths);

  // Reads the messages of one connection from its bytes as they come, however they are cut.
  class Reader {
   public:
    // Takes more bytes. NO once a message is longer than kMaximumSize: the connection is to be
    // dropped (what came before it stays readable).
    bool append(const QByteArray& bytes);
    // The paths of each message completed since the last call, in order.
    QList<QStringList> takeMessages();

   private:
    QByteArray pending_;     // the start of the next message
    qsizetype searched_ = 0;  // how much of it holds no message end
    QList<QStringList> messages_;
    bool tooLong_ = false;
  };
};
