#include "shell/XVInstanceMessage.h"

#include <algorithm>
#include <utility>

QByteArray XVInstanceMessage::encode(const QStringList& paths) {
  QByteArray message;
  for (const QString& path : paths) {
    if (path.isEmpty() || path.contains(u'\n')) continue;
    message += path.toUtf8() + '\n';
  }
  message += '\n';
  return message;
}

bool XVInstanceMessage::Reader::append(const QByteArray& bytes) {
  if (tooLong_) return false;
  pending_ += bytes;
  qsizetype start = 0;
  for (;;) {
    // A message ends with its first empty line: at its start, or after a line break. The search
    // goes on where the last bytes left it (one back, for a break between them and these).
    qsizetype next = -1;
    if (start < pending_.size() && pending_.at(start) == '\n') {
      next = start + 1;
    } else if (const qsizetype end = pending_.indexOf("\n\n", std::max(start, searched_ - 1)); end >= 0) {
      next = end + 2;
    }
    if ((next < 0 ? pending_.size() : next) - start > kMaximumSize) {
      tooLong_ = true;
      pending_.clear();
      return false;
    }
    if (next < 0) break;
    QStringList paths;
    for (const QByteArray& line : pending_.mid(start, next - start).split('\n'))
      if (!line.isEmpty()) paths << QString::fromUtf8(line);
    messages_ << paths;
    start = next;
  }
  pending_.remove(0, start);
  searched_ = pending_.size();
  return true;
}

QList<QStringList> XVInstanceMessage::Reader::takeMessages() { return std::exchange(messages_, {}); }
