/*
 * Checks how the message a later launch sends to the running instance is framed. A Reader is fed
 * byte pieces through append, hands back finished messages through takeMessages, and answers false
 * once the connection can no longer be read. Each message is a list of paths, one per line, closed
 * by an empty line. encode builds that form and leaves out paths it cannot frame.
 */
#include "shell/XVInstanceMessage.h"

#include <gtest/gtest.h>

namespace {

// Feeds `pieces` in turn; answers the messages read and whether the connection stays readable.
std::pair<QList<QStringList>, bool> read(const QList<QByteArray>& pieces) {
  XVInstanceMessage::Reader reader;
  QList<QStringList> messages;
  bool readable = true;
  for (const QByteArray& piece : pieces) {
    // append is called first so that every piece is still fed, and the && keeps readable false
    // once any piece has been refused, even if later pieces are accepted.
    readable = reader.append(piece) && readable;
    messages += reader.takeMessages();
  }
  return {messages, readable};
}

}  // namespace

TEST(InstanceMessage, MessagesEndAtTheirFirstEmptyLineHoweverTheBytesAreCut) {
  const struct {
    const char* what;
    QList<QByteArray> pieces;
    QList<QStringList> messages;
  } cases[] = {
      {"no paths", {"\n"}, {{}}},
      {"two paths", {"/d/a.pdf\n/d/with space/b.djvu\n\n"}, {{"/d/a.pdf", "/d/with space/b.djvu"}}},
      {"cut inside the end", {"/d/a.pdf\n", "\n"}, {{"/d/a.pdf"}}},
      {"cut everywhere", {"/", "d", "\n", "e", "\n", "\n"}, {{"/d", "e"}}},
      {"two messages at once", {"/a\n\n/b\n\n"}, {{"/a"}, {"/b"}}},
      {"an empty message first", {"\n/b\n\n"}, {{}, {"/b"}}},
      {"the next one not yet ended", {"/a\n\n/b\n"}, {{"/a"}}},
  };
  // Each case is fed piece by piece. For example, "/d/a.pdf\n" followed by "\n" yields its message
  // only after the second piece supplies the closing empty line.
  for (const auto& c : cases) {
    const auto [messages, readable] = read(c.pieces);
    EXPECT_TRUE(readable) << c.what;
    EXPECT_EQ(messages, c.messages) << c.what;
  }
}

TEST(InstanceMessage, AMessageOverTheLimitEndsTheConnectionAfterTheOnesBeforeIt) {
  // longPath alone is kMaximumSize + 1 bytes, so its message is over the limit. Splitting it at
  // 1000 bytes makes the reader count the limit across pieces, and "/c" after it must not be read.
  const QByteArray longPath = "/" + QByteArray(XVInstanceMessage::kMaximumSize, 'x');
  const auto [messages, readable] = read({"/a\n\n" + longPath.left(1000), longPath.mid(1000), "\n\n/c\n\n"});
  EXPECT_FALSE(readable);
  EXPECT_EQ(messages, QList<QStringList>({{"/a"}}));

  // One slash, kMaximumSize - 3 x's and two line breaks add up to exactly kMaximumSize bytes,
  // which the reader still accepts.
  const QByteArray justFits = "/" + QByteArray(XVInstanceMessage::kMaximumSize - 3, 'x') + "\n\n";
  EXPECT_EQ(read({justFits}).second, true);
}

TEST(InstanceMessage, PathsThatCannotBeFramedAreLeftOut) {
  // An empty path or one holding a line break would break the framing, so encode drops them. With
  // no paths left, the message is just the closing line break.
  EXPECT_EQ(XVInstanceMessage::encode({"", "/d/a\nb.pdf", "/d/c.pdf"}), QByteArray("/d/c.pdf\n\n"));
  EXPECT_EQ(XVInstanceMessage::encode({}), QByteArray("\n"));
  EXPECT_EQ(read({XVInstanceMessage::encode({"/d/ä ö.pdf", "relative.xps"})}).first,
            QList<QStringList>({{"/d/ä ö.pdf", "relative.xps"}}));
}
