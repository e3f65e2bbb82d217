// Pictures read and printed on many threads at once, as conversions run: the metafile
// libraries are entered one thread at a time, and every thread's pictures come out as they
// do on one thread alone.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QTextDocument>

#include <atomic>
#include <thread>
#include <vector>

#include "picture_calls.h"
#include "platform/revengekit/Pictures.h"
#include "platform/revengekit/RichTextGenerator.h"
#include "platform/revengekit/RichTextPrinter.h"
#include "support/picture_builder.h"
#include "support/temp_dir.h"

// glibc's time-zone set-up (behind the creation date each PDF writer stamps) hands its memory
// between threads under a lock that ThreadSanitizer cannot see.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:tzset_internal\n";
}

namespace {

QByteArray bytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// What a picture looks like drawn at 144 x 72 points, a pixel a point.
QImage drawn(const QByteArray& bytes) {
  const revengekit::Picture picture = revengekit::readPicture(bytes, QStringLiteral("image/pict"));
  return picture.drawable() ? revengekit::pictureBitmap(picture, QSizeF(144, 72), 1.0) : QImage();
}


}  // namespace

// A document holding every picture, printed to `pdf`: the WMF plays again while the page is
// drawn. Answers the size of the PDF, or -1.
qint64 printPictures(const std::vector<QByteArray>& pictures, const QString& pdf) {
  revengekit::RichTextGenerator g;
  for (const QByteArray& p : pictures) pictureParagraph(g, {{"image/pict", p}}, 2.0, 1.0);
  auto document = g.takeDocument();
  if (!revengekit::printRichText(*document, QSizeF(612, 792), QMarginsF(72, 72, 72, 72), pdf).ok) return -1;
  return QFileInfo(pdf).size();
}

TEST(PictureThreads, MetafilesOnManyThreadsAtOnceComeOutAsOnOne) {
  const std::vector<QByteArray> pictures = {
      bytesOf(testsupport::wmfPicture(2000, 1000, 0x0000ff, "wmfword", false)),
      bytesOf(testsupport::wmfPicture(1440, 720, 0x00ff00, "placed", true)),
      bytesOf(testsupport::emfPicture(5080, 2540, 200, 100, 0xff0000, u"emfword")),
  };
  // As on one thread alone.
  std::vector<QImage> alone;
  for (const QByteArray& p : pictures) {
    alone.push_back(drawn(p));
    ASSERT_FALSE(alone.back().isNull());
  }
  testsupport::TempDir dir;
  const qint64 pdfAlone = printPictures(pictures, QString::fromStdString((dir / "alone.pdf").string()));
  ASSERT_GT(pdfAlone, 0);

  constexpr int kThreads = 8;
  std::atomic<int> mismatches{0}, printMismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round)
        for (size_t i = 0; i < pictures.size(); ++i)
          if (drawn(pictures[i]) != alone[i]) ++mismatches;
      const QString pdf = QString::fromStdString((dir / ("thread" + std::to_string(t) + ".pdf")).string());
      if (printPictures(pictures, pdf) != pdfAlone) ++printMismatches;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(printMismatches.load(), 0);
}
