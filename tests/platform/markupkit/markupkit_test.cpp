/*
 * Tests drive the extractHtml entry point as a command line, with an argv built from strings: a
 * PDF path, an output prefix, an optional "-R" page number, the mode "IMAGE" and optional flags.
 * Each test writes PDFs into a fresh temporary folder and reads back the "<prefix>-NNN.png" files
 * that the run leaves there. The tests check the return code, the decoded colours and sizes, and
 * the list from markupkit::lastSkippedImages, which names each image left out, with its page,
 * width and reason. They also check that "-R" chooses a page by its place in the file and not by
 * its label, and that annotations can be hidden or the work stopped by an abort check.
 */
#include "platform/markupkit/markupkit.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/flate_image.h"
#include "support/image_pdf.h"
#include "support/pdf_objects.h"
#include "support/temp_dir.h"

namespace {

using testsupport::PdfImage;
using testsupport::PdfImagePage;

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Builds argv as pointers into the strings of args, so it stays valid only while args lives, which
// is for the whole call. The first element fills the program-name slot, so every call passes ""
// there.
int run(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return extractHtml(static_cast<int>(argv.size()), argv.data());
}

// The files "<prefix>-NNN.png" in the folder, by name.
QStringList pngs(const testsupport::TempDir& dir) {
  // Sorting by name gives the order in which the images were written, because the numbers are
  // zero-padded to three digits.
  return QDir(q(dir.path())).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

QImage image(const testsupport::TempDir& dir, const char* name) { return QImage(q(dir / name)); }

// Each test gets its own TempDir. pdf() always writes to "in.pdf", so a second call replaces the
// first file, and prefix() makes the outputs "Temp-001.png" and onward in the same folder.
struct Extraction : ::testing::Test {
  testsupport::TempDir dir;
  std::string pdf(const std::vector<PdfImagePage>& pages, const std::string& labels = "") {
    return dir.write("in.pdf", testsupport::imagePdf(pages, labels)).string();
  }
  std::string prefix() const { return (dir / "Temp").string(); }
};

// The tolerance absorbs rounding in the colour conversion. Only the CMYK case widens it, to 40,
// because its conversion to RGB is approximate.
struct ColourCase {
  const char* what;
  PdfImage image;
  QColor first;  // the top-left pixel
  int tolerance = 2;
};

TEST_F(Extraction, EveryColourSpaceAndFilterComesOutAsItsColours) {
  // Builds a PdfImage from the fields that each colour case varies: size, colour space, bits per
  // component, filter and raw stream bytes.
  auto im = [](int w, int h, const char* cs, int bits, const char* filter, std::string data) {
    PdfImage i;
    i.width = w;
    i.height = h;
    i.colorSpace = cs;
    i.bits = bits;
    i.filter = filter;
    i.data = std::move(data);
    return i;
  };
  // Each case pairs an image in one colour space, bit depth and filter with the colour its
  // top-left pixel must come out as. Both sizes and colours are checked against the PdfImage
  // itself, so the output keeps the image's own pixel size.
  const std::vector<ColourCase> cases = {
      {"RGB, raw", im(2, 1, "/DeviceRGB", 8, "", std::string("\xff\x00\x00\x00\xff\x00", 6)), QColor(255, 0, 0)},
      {"gray, 1 bit, hex", im(8, 1, "/DeviceGray", 1, "/ASCIIHexDecode", "0f>"), QColor(0, 0, 0)},
      {"indexed, 2 bits", im(4, 1, "[/Indexed /DeviceRGB 3 <ff000000ff000000ffffffff>]", 2, "", std::string("\x1b", 1)),
       QColor(255, 0, 0)},
      {"CMYK", im(1, 1, "/DeviceCMYK", 8, "", std::string("\x00\xff\xff\x00", 4)), QColor(255, 0, 0), 40},
      {"RGB, 16 bits", im(1, 1, "/DeviceRGB", 16, "", std::string("\x00\x00\xff\xff\x00\x00", 6)), QColor(0, 255, 0)},
      {"gray, ASCII85", im(2, 1, "/DeviceGray", 8, "/ASCII85Decode", "s8W-!~>"), QColor(255, 255, 255)},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the PNGs from the previous case, so the next assertion can require exactly one file.
    for (const QString& f : pngs(dir)) QFile::remove(q(dir / f.toStdString()));
    // {{{c.image}}} is one page that draws one image.
    ASSERT_EQ(run({"", pdf({{{c.image}}}), prefix(), "-R", "1", "IMAGE"}), markupkit::ExtractOk);
    ASSERT_EQ(pngs(dir), QStringList{"Temp-001.png"});
    const QImage out = image(dir, "Temp-001.png");
    EXPECT_EQ(out.size(), QSize(c.image.width, c.image.height));
    const QColor got = out.pixelColor(0, 0);
    EXPECT_NEAR(got.red(), c.first.red(), c.tolerance);
    EXPECT_NEAR(got.green(), c.first.green(), c.tolerance);
    EXPECT_NEAR(got.blue(), c.first.blue(), c.tolerance);
  }
}

TEST_F(Extraction, ABrokenImageIsSkippedAndTheRestKeepTheirOrderWithoutGaps) {
  PdfImage twice = testsupport::rgbImage(2, 1, std::string("\xff\x00\x00\xff\x00\x00", 6));
  // Although this image is drawn twice on the page, only three files result for its five images,
  // so an image used again is written once.
  twice.draws = 2;
  PdfImage broken = testsupport::rgbImage(4, 4, "this is no deflate data at all");
  broken.filter = "/FlateDecode";
  PdfImage shortData = testsupport::rgbImage(4, 4, std::string("\x00\x00\x00", 3));
  PdfImage inlineGray;
  inlineGray.width = 2;
  inlineGray.height = 1;
  inlineGray.colorSpace = "/DeviceGray";
  inlineGray.filter = "/ASCIIHexDecode";
  inlineGray.data = "80ff>";
  inlineGray.inlineImage = true;
  PdfImage mask;
  mask.width = 8;
  mask.height = 1;
  mask.imageMask = true;
  mask.filter = "/ASCIIHexDecode";
  mask.data = "0f>";
  // Two images are undecodable, yet the run still writes the rest. It reports ExtractImagesSkipped
  // rather than a failure.
  ASSERT_EQ(run({"", pdf({{{twice, broken, shortData, inlineGray, mask}}}), prefix(), "-R", "1", "IMAGE"}),
            markupkit::ExtractImagesSkipped);
  // The numbering closes up over the skipped images: the inline image becomes 002 and the mask
  // 003, with no gap where the broken ones stood.
  EXPECT_EQ(pngs(dir), (QStringList{"Temp-001.png", "Temp-002.png", "Temp-003.png"}));
  const auto skipped = markupkit::lastSkippedImages();
  // Both skipped entries are the 4x4 images. One is rejected by its deflate filter and the other
  // because it carries fewer bytes than 4 x 4 pixels need, and both are given the reason
  // Undecodable.
  ASSERT_EQ(skipped.size(), 2u);
  for (const auto& s : skipped) {
    EXPECT_EQ(s.page, 1);
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.reason, markupkit::SkipReason::Undecodable);
  }
  EXPECT_EQ(image(dir, "Temp-001.png").pixelColor(1, 0), QColor(255, 0, 0));
  EXPECT_EQ(image(dir, "Temp-002.png").size(), QSize(2, 1));
  EXPECT_NEAR(image(dir, "Temp-002.png").pixelColor(0, 0).red(), 0x80, 1);
  // The stencil paints the fill colour where its samples are 0 and nothing elsewhere.
  const QImage m = image(dir, "Temp-003.png");
  EXPECT_EQ(m.pixelColor(0, 0), QColor(0, 0, 255));
  EXPECT_EQ(m.pixelColor(7, 0).alpha(), 0);
}

TEST_F(Extraction, ALargeImageIsWrittenWholeAndOneTooLargeIsNamed) {
  // 100 million pixels in 100-pixel squares of two colours.
  constexpr int kSide = 10000;
  // The callback fills one 3-byte-per-pixel row at a time, so the test never holds the whole 300
  // MB image in its own memory.
  const PdfImage large = testsupport::flateImage(kSide, kSide, "/DeviceRGB", 3, [](int y, unsigned char* row) {
    for (int x = 0; x < kSide; ++x) {
      // A pixel is dark when its 100-pixel square column plus square row is odd. For example,
      // (150, 50) gives 1 + 0 = 1, which is dark.
      const bool dark = ((x / 100) + (y / 100)) % 2;
      row[3 * x] = dark ? 20 : 240;
      row[3 * x + 1] = dark ? 40 : 200;
      row[3 * x + 2] = dark ? 60 : 10;
    }
  });
  // Claims more pixels than may be written; its data is never read.
  PdfImage tooLarge = testsupport::rgbImage(20000, 20000, "xyz");
  PdfImage tooWide = testsupport::rgbImage(markupkit::kMaxImageSide + 1, 1, "xyz");
  const std::string file = pdf({{{tooLarge}}, {{large, tooWide}}});
  ASSERT_EQ(run({"", file, prefix(), "IMAGE"}), markupkit::ExtractImagesSkipped);
  // Only the large image is written. Both rejected images leave no file, and their entries come in
  // page order.
  ASSERT_EQ(pngs(dir), QStringList{"Temp-001.png"});
  const auto skipped = markupkit::lastSkippedImages();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].page, 1);
  EXPECT_EQ(skipped[0].width, 20000);
  EXPECT_EQ(skipped[0].reason, markupkit::SkipReason::TooLarge);
  EXPECT_EQ(skipped[1].page, 2);
  EXPECT_EQ(skipped[1].reason, markupkit::SkipReason::TooLarge);

  QImageReader reader(q(dir / "Temp-001.png"));
  // Zero lifts Qt's image reader allocation limit. A 10000 x 10000 image at 4 bytes a pixel needs
  // about 400 MB, more than the default allows.
  reader.setAllocationLimit(0);
  const QImage out = reader.read();
  ASSERT_EQ(out.size(), QSize(kSide, kSide));
  // The probes are traced through the square rule. (0, 0) gives 0, so it is light. (9999, 9999)
  // gives 99 + 99 = 198, so it is light. (9950, 9850) gives 99 + 98 = 197, so it is dark.
  const std::pair<QPoint, QColor> probes[] = {{{0, 0}, QColor(240, 200, 10)},
                                              {{150, 50}, QColor(20, 40, 60)},
                                              {{9999, 9999}, QColor(240, 200, 10)},
                                              {{9950, 9850}, QColor(20, 40, 60)}};
  for (const auto& [at, colour] : probes) EXPECT_EQ(out.pixelColor(at), colour) << at.x() << "," << at.y();
}

TEST_F(Extraction, PagesAreChosenByTheirPlaceNotTheirLabel) {
  const PdfImage red = testsupport::rgbImage(1, 1, std::string("\xff\x00\x00", 3));
  const PdfImage green = testsupport::rgbImage(1, 1, std::string("\x00\xff\x00", 3));
  // Labelled i, ii, 1.
  const std::string file = pdf({{{red}}, {}, {{green, red}}}, "0 << /S /r >> 2 << /S /D >>");
  ASSERT_EQ(run({"", file, prefix(), "-R", "1", "IMAGE"}), markupkit::ExtractOk);
  EXPECT_EQ(pngs(dir), QStringList{"Temp-001.png"});
  EXPECT_EQ(image(dir, "Temp-001.png").pixelColor(0, 0), QColor(255, 0, 0));

  const std::string other = (dir / "other").string();
  // Page 3 draws green and then red, so the files follow the drawing order on the page.
  ASSERT_EQ(run({"", file, other, "-R", "3", "IMAGE"}), markupkit::ExtractOk);
  EXPECT_EQ(image(dir, "other-001.png").pixelColor(0, 0), QColor(0, 255, 0));
  EXPECT_EQ(image(dir, "other-002.png").pixelColor(0, 0), QColor(255, 0, 0));

  const std::string all = (dir / "all").string();
  // The run over every page writes three files: one from page 1 and two from page 3, because page
  // 2 is empty.
  ASSERT_EQ(run({"", file, all, "IMAGE"}), markupkit::ExtractOk);
  EXPECT_TRUE(QFile::exists(q(dir / "all-003.png")));
  EXPECT_FALSE(QFile::exists(q(dir / "all-004.png")));

  // Page 4 is past the three pages, and "ii" is a label rather than a place. Both give
  // ExtractNoSuchPage.
  EXPECT_EQ(run({"", file, prefix(), "-R", "4", "IMAGE"}), markupkit::ExtractNoSuchPage);
  EXPECT_EQ(run({"", file, prefix(), "-R", "ii", "IMAGE"}), markupkit::ExtractNoSuchPage);
}

TEST_F(Extraction, RefusesWhatItCannotDo) {
  const std::string file = pdf({{}});
  // The arguments are refused when the prefix is missing, when "-R" has no value, or when the mode
  // is anything other than "IMAGE". A file that is not a PDF and a missing file are unreadable,
  // and a prefix inside a folder that does not exist fails at the write.
  EXPECT_EQ(run({"", file}), markupkit::ExtractBadArguments);
  EXPECT_EQ(run({"", file, prefix(), "-R"}), markupkit::ExtractBadArguments);
  EXPECT_EQ(run({"", file, prefix(), "HTML"}), markupkit::ExtractBadArguments);
  EXPECT_EQ(run({"", dir.write("junk.pdf", "not a pdf").string(), prefix(), "IMAGE"}), markupkit::ExtractUnreadable);
  EXPECT_EQ(run({"", (dir / "missing.pdf").string(), prefix(), "IMAGE"}), markupkit::ExtractUnreadable);
  const PdfImage red = testsupport::rgbImage(1, 1, std::string("\xff\x00\x00", 3));
  EXPECT_EQ(run({"", pdf({{{red}}}), (dir / "no/such/folder/x").string(), "IMAGE"}), markupkit::ExtractWriteFailed);
}

TEST_F(Extraction, AnnotationsImagesAreLeftOutOnRequestAndAnAbortStopsThePage) {
  // A red image in the page's content, a green one in its annotation's appearance.
  const std::string file =
      dir.write("annotated.pdf",
                testsupport::pdfFromObjects({
                    "<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                    "/Resources << /XObject << /Im0 5 0 R >> >> /Annots [6 0 R] >>",
                    "<< /Length 33 >>\nstream\nq 100 0 0 100 50 150 cm /Im0 Do Q\nendstream",
                    "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /ASCIIHexDecode /Length 7 >>\nstream\nff0000>\nendstream",
                    "<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N 7 0 R >> >>",
                    "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Im1 8 0 R >> >> "
                    "/Length 30 >>\nstream\nq 100 0 0 100 0 0 cm /Im1 Do Q\nendstream",
                    "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                    "/Filter /ASCIIHexDecode /Length 7 >>\nstream\n00ff00>\nendstream",
                }))
          .string();
  const struct {
    bool hide;
    QStringList files;
  } cases[] = {{false, {"Temp-001.png", "Temp-002.png"}}, {true, {"Temp-001.png"}}};
  for (const auto& c : cases) {
    for (const QString& f : pngs(dir)) QFile::remove(q(dir / f.toStdString()));
    std::vector<std::string> args = {"", file, prefix(), "-R", "1", "IMAGE"};
    if (c.hide) args.push_back("-hide-annotations");
    ASSERT_EQ(run(args), markupkit::ExtractOk);
    EXPECT_EQ(pngs(dir), c.files) << c.hide;
    EXPECT_EQ(image(dir, "Temp-001.png").pixelColor(0, 0), QColor(255, 0, 0));
  }
  // An abort check that answers yes stops the page; taken back, the next call reads it.
  int asked = 0;
  // The lambda captures nothing, so it converts to a plain function pointer, and &asked is passed
  // back to it as its context. Its first call already returns true, which makes the page stop at
  // once.
  markupkit::setAbortCheck([](void* count) { return ++*static_cast<int*>(count) > 0; }, &asked);
  EXPECT_EQ(run({"", file, prefix(), "-R", "1", "IMAGE"}), markupkit::ExtractAborted);
  EXPECT_GT(asked, 0);
  // Clearing the check must take effect on the very next run, or that run would abort again.
  markupkit::setAbortCheck(nullptr, nullptr);
  EXPECT_EQ(run({"", file, prefix(), "-R", "1", "IMAGE"}), markupkit::ExtractOk);
}

TEST_F(Extraction, RealFilesInASCII85CCITTFaxAndLZW) {
  LECTERN_NEEDS_CORPUS("pdf");
  for (const char* name : {"imagemagick-ASCII85Decode.pdf", "imagemagick-CCITTFaxDecode.pdf", "imagemagick-lzw.pdf"}) {
    SCOPED_TRACE(name);
    // The prefix is the corpus file's name inside the temp folder, so the output is named, for
    // example, "imagemagick-lzw.pdf-001.png".
    const std::string prefixName = (dir / name).string();
    ASSERT_EQ(run({"", (testsupport::corpusPath("pdf") / name).string(), prefixName, "-R", "1", "IMAGE"}),
              markupkit::ExtractOk);
    const QImage out(QString::fromStdString(prefixName + "-001.png"));
    ASSERT_EQ(out.size(), QSize(16, 16));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(prefixName + "-002.png")));
    // A picture, not a blank: both dark and light pixels.
    int dark = 0, light = 0;
    // Counts pixels on either side of mid grey. A decoder that gives an all-black or all-white
    // image fails one of the two counts.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) (qGray(out.pixel(x, y)) < 128 ? dark : light)++;
    EXPECT_GT(dark, 0);
    EXPECT_GT(light, 0);
  }
}

}  // namespace
