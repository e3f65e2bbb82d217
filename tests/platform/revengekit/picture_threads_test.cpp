// Pictures read and printed on many threads at once, as conversions run: the metafile
// libraries are entered one thread at a time, and every thread's pictures come out as they
// do on one thread alone.
#include <gtest/gtest.h>

#include <QImage>
#include <QTextDocument>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/revengekit/Pictures.h"
#include "platform/revengekit/RichTextGenerator.h"
#include "platform/revengekit/RichTextPrinter.h"
#include "support/pdf_text.h"
#include "support/picture_builder.h"
#include "support/temp_dir.h"

namespace {

QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// What a picture looks like drawn at 144 x 72 points, a pixel a point.
QImage drawn(const QByteArray& bytes) {
  const revengekit::Picture picture = revengekit::readPicture(bytes, QStringLiteral("image/pict"));
  return picture.drawable() ? revengekit::pictureBitmap(picture, QSizeF(144, 72), 1.0) : QImage();
}

void pictureInFrame(revengekit::RichTextGenerator& g, const QByteArray& bytes) {
  g.openParagraph({});
  librevenge::RVNGPropertyList frame;
  frame.insert("svg:width", 2.0);
  frame.insert("svg:height", 1.0);
  g.openFrame(frame);
  librevenge::RVNGPropertyList object;
  object.insert("librevenge:mime-type", "image/pict");
  object.insert("office:binary-data", librevenge::RVNGBinaryData(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                                 static_cast<unsigned long>(bytes.size())));
  g.insertBinaryObject(object);
  g.closeFrame();
  g.closeParagraph();
}

}  // namespace

TEST(PictureThreads, MetafilesOnManyThreadsAtOnceComeOutAsOnOne) {
  const std::vector<QByteArray> pictures = {
      bytesOf(testsupport::wmfPicture(2000, 1000, 0x0000ff, "wmfword", false)),
      bytesOf(testsupport::wmfPicture(1440, 720, 0x00ff00, "placed", true)),
      bytesOf(testsupport::emfPicture(5080, 2540, 200, 100, 0xff0000, u"emfword")),
  };
  std::vector<QImage> alone;
  for (const QByteArray& p : pictures) {
    alone.push_back(drawn(p));
    ASSERT_FALSE(alone.back().isNull());
  }
  testsupport::TempDir dir;
  constexpr int kThreads = 8;
  std::atomic<int> mismatches{0}, printFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < pictures.size(); ++i)
          if (drawn(pictures[i]) != alone[i]) ++mismatches;
      // And a document with all of them, printed: the WMF plays again while the page is drawn.
      revengekit::RichTextGenerator g;
      for (const QByteArray& p : pictures) pictureInFrame(g, p);
      auto document = g.takeDocument();
      const QString pdf = QString::fromStdString((dir / ("thread" + std::to_string(t) + ".pdf")).string());
      if (!revengekit::printRichText(*document, QSizeF(612, 792), QMarginsF(72, 72, 72, 72), pdf).ok) ++printFailures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(printFailures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    const QString pdf = QString::fromStdString((dir / ("thread" + std::to_string(t) + ".pdf")).string());
    const QStringList words = testsupport::wordsOf(testsupport::pdfText(pdf));
    EXPECT_TRUE(words.contains(QStringLiteral("wmfword")) && words.contains(QStringLiteral("placed"))) << t;
  }
}
