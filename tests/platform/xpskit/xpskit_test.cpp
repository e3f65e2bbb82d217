/*
 * Runs the XPS converter from start to finish and checks what it reports and what it writes. Each
 * test builds a package or takes one from the corpus, then runs it through the fixture's
 * `convert`. It checks the Recorder delegate's start count, progress values and end codes, and the
 * path given on end. It opens the output as a PDF to check the page count, page sizes and a few
 * rendered pixels, and counts the files left in the temporary folder. Tests that loop over cases
 * use a fresh Recorder and delete out.pdf each time, so one case's results never count for the
 * next.
 */
#include "platform/xpskit/XpsKit.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/pdfkit/PDFDocument.h"
#include "platform/xpskit/XpsPackage.h"
#include "support/cfb_builder.h"
#include "support/temp_dir.h"
#include "support/xps_builder.h"

using namespace xpskit;

namespace {

// Records every delegate callback under one mutex. `ends` keeps each end code in order, so a test
// can assert that exactly one end came and which one. `progress` keeps every reported value.
// `exported` keeps the output path from the end callback.
struct Recorder : QFXpsConverterDelegate {
  std::mutex mutex;
  int starts = 0;
  std::vector<int32_t> ends;
  std::vector<double> progress;
  std::string exported;
  void QFXpsConverterDelegate_converterStart(QFXpsConverter*) override {
    std::lock_guard l(mutex);
    ++starts;
  }
  void QFXpsConverterDelegate_converterProcess(double p, QFXpsConverter*) override {
    std::lock_guard l(mutex);
    progress.push_back(p);
  }
  // `out` is read as a C string only when it is non-null. Tests of failed or cancelled conversions
  // compare only the end codes.
  void QFXpsConverterDelegate_converterEnd(int32_t code, const void* out, QFXpsConverter*) override {
    std::lock_guard l(mutex);
    ends.push_back(code);
    if (out) exported = static_cast<const char*>(out);
  }
};

class XpsKitTest : public ::testing::Test {
 protected:
  // Runs the calls in the order the module makes them and waits for the end.
  std::shared_ptr<QFXpsConverter> convert(const std::string& source, bool cancelFirst = false) {
    // Every conversion here uses format type 0, and each test then opens the result as a PDF.
    auto param = QFXpsConverterParam::paramWithFormat(QFXpsConverterFormat::formatWithType(0));
    param->setDelegate(recorder);
    param->setOutPath(out());
    // Cleared so that a looping test sees only the open error of its own case.
    openError.clear();
    // When the document cannot be opened, no source is added but the converter is still created
    // and started. The tests expect it to end with Failed and a non-empty errorInfo.
    if (auto doc = QFXpsDocument::documentWithPath(source, &openError)) {
      param->addConverterSource(QFXpsConverterSource::converterSourceWithDocument(doc));
    }
    auto converter = QFXpsConverter::converterWithParam(param);
    // Cancelling before start must give exactly one Cancelled end and no output file.
    if (cancelFirst) converter->cancel();
    // Start succeeds even without a source; a failure arrives only through the end callback.
    EXPECT_TRUE(converter->start());
    // Blocks until the conversion has ended, so the Recorder's fields are complete when the test
    // reads them.
    converter->wait();
    return converter;
  }
  std::string out() const { return (dir / "out.pdf").string(); }
  bool outExists() const { return std::filesystem::exists(out()); }
  // Nothing but the output (no temporary left behind).
  size_t filesInDir() const {
    // Counts only the folder's direct entries. Tests expect the inputs plus out.pdf, so any
    // leftover temporary file raises the count.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
  }

  testsupport::TempDir dir;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::string openError;
};

// True only if every pixel is exactly white; any other colour, even an anti-aliased edge, makes
// the page count as drawn.
bool isBlank(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != QColor(Qt::white)) return false;
    }
  }
  return true;
}

// The warnings that say pages were left blank.
std::vector<std::string> blankPageWarnings(const foundation::ScopedLogCapture& log) {
  std::vector<std::string> out;
  for (const auto& r : log.records()) {
    // Only Warning records containing "left blank" count. The page test expects exactly one, so
    // all the blank pages must be named in a single message.
    if (r.level == foundation::LogLevel::Warning && r.message.find("left blank") != std::string::npos)
      out.push_back(r.message);
  }
  return out;
}

// Pages libgxps cannot read or draw, each among good ones.
std::string pageMarkup(const std::string& inner, int w = 816, int h = 1056) {
  // Opens a FixedPage in the XPS namespace, sized in XPS units (816 x 1056 by default), and
  // appends `inner` as given. The caller closes the element, or leaves it open as kCutMarkup does.
  return std::string("<FixedPage xmlns=\"") + testsupport::xpsNamespace() + "\" Width=\"" + std::to_string(w) +
         "\" Height=\"" + std::to_string(h) + "\" xml:lang=\"en-US\">" + inner;
}
// A green rectangle over most of the page, then a cut in the middle of the markup.
const std::string kCutMarkup = pageMarkup("<Path Data=\"M 0,0 L 800,0 800,600 0,600 Z\" Fill=\"#00FF00\"/><Path Data=\"M 0 0 L");
// The green rectangle is drawn before libgxps finds that the text's font is not in the package.
const std::string kMissingFontMarkup =
    pageMarkup("<Path Data=\"M 0,0 L 1000,0 1000,600 0,600 Z\" Fill=\"#00FF00\"/>"
               "<Glyphs FontUri=\"/Resources/missing.ttf\" FontRenderingEmSize=\"12\" OriginX=\"10\" OriginY=\"20\" "
               "UnicodeString=\"Hi\" Fill=\"#000000\"/></FixedPage>",
               1056, 672);
// Well-formed markup whose root is a Canvas, not a FixedPage.
const std::string kNotAPageMarkup = "<Canvas xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>";

}  // namespace

// Sizes go from XPS units to PDF points at 0.75, so 816 x 1056 becomes 612 x 792 and 1056 x 672
// becomes 792 x 504. Two pages give progress values of 50 and then 100.
TEST_F(XpsKitTest, TwoPagePackageBecomesTwoPagesOfThePagesSizes) {
  const auto src = (dir / "two.xps").string();
  ASSERT_TRUE(testsupport::writeXpsPackage(src, {{816, 1056}, {1056, 672}}));
  auto converter = convert(src);
  ASSERT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndComplete}) << converter->errorInfo();
  EXPECT_EQ(recorder->starts, 1);
  EXPECT_EQ(recorder->progress, (std::vector<double>{50.0, 100.0}));
  EXPECT_EQ(recorder->exported, out());
  auto pdf = pdfkit::PDFDocument::initWithURL(QString::fromStdString(out()));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->pageCount(), 2);
  EXPECT_NEAR(pdf->pageAtIndex(0)->size().width(), 612, 0.5);
  EXPECT_NEAR(pdf->pageAtIndex(0)->size().height(), 792, 0.5);
  EXPECT_NEAR(pdf->pageAtIndex(1)->size().width(), 792, 0.5);
  EXPECT_NEAR(pdf->pageAtIndex(1)->size().height(), 504, 0.5);
  // The red rectangle covers the top left quarter of the first page.
  const QImage image = pdf->pageAtIndex(0)->render(0.25);
  // The page is rendered at scale 0.25. The 1/8 point lies inside the top-left quarter and the 7/8
  // point lies outside it.
  EXPECT_EQ(image.pixelColor(image.width() / 8, image.height() / 8), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(image.width() * 7 / 8, image.height() * 7 / 8), QColor(Qt::white));
  // Two files: the source and out.pdf.
  EXPECT_EQ(filesInDir(), 2u);
}

TEST_F(XpsKitTest, CorpusFilesConvertWithTheirPagesAndText) {
  struct Case {
    const char* file;
    int pages;
    bool dataDescriptors;
  };
  for (const Case& c : {Case{"testPPT.xps", 3, false}, Case{"testXPSWithDataDescriptor.xps", 1, true},
                        Case{"test_text.xps", 1, true}}) {
    SCOPED_TRACE(c.file);
    const std::string src = std::string(LECTERN_CORPUS_DIR) + "/xps/" + c.file;
    // The corpus expectations cover zips both with and without data descriptors.
    EXPECT_EQ(zipHasDataDescriptors(src), c.dataDescriptors);
    EXPECT_TRUE(isXpsPackage(src));
    recorder = std::make_shared<Recorder>();
    std::filesystem::remove(out());
    auto converter = convert(src);
    ASSERT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndComplete}) << converter->errorInfo();
    ASSERT_FALSE(recorder->progress.empty());
    EXPECT_EQ(recorder->progress.back(), 100.0);
    auto pdf = pdfkit::PDFDocument::initWithURL(QString::fromStdString(out()));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->pageCount(), c.pages);
    // The PDF must keep real text, not just images of the pages.
    EXPECT_FALSE(pdf->string().trimmed().isEmpty());
  }
}

TEST_F(XpsKitTest, FilesThatAreNoXpsEndWithAFailureAndNoOutput) {
  const auto notZip = (dir / "plain.xps").string();
  std::ofstream(notZip) << "this is not a zip";
  testsupport::ZipWriter zip;
  zip.add("hello.txt", "a zip, but no XPS package");
  const auto otherZip = (dir / "other.xps").string();
  std::ofstream(otherZip, std::ios::binary) << zip.bytes();
  // A package encrypted as Office encrypts one, and a compound file that is something else.
  const auto encrypted = (dir / "encrypted.xps").string();
  std::ofstream(encrypted, std::ios::binary) << testsupport::compoundFile(
      {{"EncryptionInfo", std::string("\x04\x00\x04\x00", 4)}, {"EncryptedPackage", std::string(6000, 'x')}});
  const auto otherCompound = (dir / "compound.xps").string();
  std::ofstream(otherCompound, std::ios::binary) << testsupport::compoundFile({{"WordDocument", "text"}});
  const struct {
    std::string src;
    bool encrypted;
  } cases[] = {{notZip, false}, {otherZip, false}, {encrypted, true}, {otherCompound, false},
               {(dir / "missing.xps").string(), false}};
  for (const auto& [src, isEncrypted] : cases) {
    SCOPED_TRACE(src);
    recorder = std::make_shared<Recorder>();
    auto converter = convert(src);
    EXPECT_FALSE(openError.empty());
    EXPECT_FALSE(isXpsPackage(src));
    EXPECT_EQ(isEncryptedPackage(src), isEncrypted);
    EXPECT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndFailed});
    EXPECT_TRUE(recorder->progress.empty());
    EXPECT_FALSE(converter->errorInfo().empty());
    EXPECT_FALSE(outExists());
  }
  // missing.xps is never created, so four means that no case left an output or a temporary file.
  EXPECT_EQ(filesInDir(), 4u);  // the inputs
}

TEST_F(XpsKitTest, CancelEndsOnceWithoutOutput) {
  const auto src = (dir / "two.xps").string();
  ASSERT_TRUE(testsupport::writeXpsPackage(src, {{816, 1056}, {816, 1056}}));
  auto converter = convert(src, /*cancelFirst=*/true);
  EXPECT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndCancelled});
  EXPECT_FALSE(outExists());
  // Only the source remains.
  EXPECT_EQ(filesInDir(), 1u);
  // A converter that has ended refuses a second start.
  EXPECT_FALSE(converter->start());  // one conversion per converter
}

TEST_F(XpsKitTest, ConverterReleasedFromItsOwnEndCallback) {
  const auto src = (dir / "one.xps").string();
  ASSERT_TRUE(testsupport::writeXpsPackage(src, {{816, 1056}}));
  // Drops the only long-lived owner of the converter from inside its own end callback, then sets
  // the promise so the test thread knows the end has come.
  struct Releasing : Recorder {
    std::shared_ptr<QFXpsConverter> held;
    std::promise<void> ended;
    void QFXpsConverterDelegate_converterEnd(int32_t code, const void* out, QFXpsConverter* c) override {
      Recorder::QFXpsConverterDelegate_converterEnd(code, out, c);
      held.reset();
      ended.set_value();
    }
  };
  auto delegate = std::make_shared<Releasing>();
  auto param = QFXpsConverterParam::paramWithFormat(QFXpsConverterFormat::formatWithType(0));
  param->setDelegate(delegate);
  param->setOutPath(out());
  param->addConverterSource(QFXpsConverterSource::converterSourceWithDocument(QFXpsDocument::documentWithPath(src)));
  std::weak_ptr<QFXpsConverter> weak;
  {
    delegate->held = QFXpsConverter::converterWithParam(param);
    // The weak pointer watches whether the converter is destroyed once `held` is reset.
    weak = delegate->held;
    auto ended = delegate->ended.get_future();
    delegate->held->start();
    ended.wait();
  }
  // Polls for up to 200 × 5 ms = 1 s, because the converter may still be returning from the
  // callback after the promise is set.
  for (int i = 0; i < 200 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(delegate->ends, std::vector<int32_t>{QFXpsConverterEndComplete});
}

TEST_F(XpsKitTest, PagesThatCannotBeDrawnAreBlankAtTheirSizeAndNamedOnce) {
  using testsupport::XpsPage;
  const XpsPage good{816, 1056};
  struct Case {
    const char* name;
    std::vector<XpsPage> pages;
    std::set<int> blank;  // from 0
    const char* named;
  };
  // In each case one or two bad pages sit among good ones. The conversion must still complete,
  // with one progress value per page and one warning that names the source path and the pages.
  const Case cases[] = {
      {"part missing", {good, XpsPage{500, 600, {}, false}, good}, {1}, "page 2 of 3 cannot be drawn and is left blank"},
      {"markup cut short", {good, XpsPage{700, 900, kCutMarkup}, good}, {1}, "page 2 of 3 "},
      {"font missing after a drawn rectangle", {good, XpsPage{1056, 672, kMissingFontMarkup}, good}, {1}, "page 2 of 3 "},
      {"not a fixed page", {good, XpsPage{600, 800, kNotAPageMarkup}, good}, {1}, "page 2 of 3 "},
      {"first and last", {XpsPage{1056, 672, kMissingFontMarkup}, good, XpsPage{500, 600, {}, false}}, {0, 2},
       "pages 1, 3 of 3 cannot be drawn and are left blank (page 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto src = (dir / "pages.xps").string();
    ASSERT_TRUE(testsupport::writeXpsPages(src, c.pages));
    std::filesystem::remove(out());
    recorder = std::make_shared<Recorder>();
    foundation::ScopedLogCapture log;
    auto converter = convert(src);
    ASSERT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndComplete}) << converter->errorInfo();
    // Blank pages still report progress, so the count equals the page count.
    EXPECT_EQ(recorder->progress.size(), c.pages.size());
    const auto warnings = blankPageWarnings(log);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(src), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.named), std::string::npos) << warnings[0];
    auto pdf = pdfkit::PDFDocument::initWithURL(QString::fromStdString(out()));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->pageCount(), static_cast<int>(c.pages.size()));
    for (int i = 0; i < pdf->pageCount(); ++i) {
      SCOPED_TRACE(i);
      const XpsPage& page = c.pages[static_cast<size_t>(i)];
      // A blank page keeps its own size: for the missing-font page, 1056 × 0.75 = 792 wide.
      EXPECT_NEAR(pdf->pageAtIndex(i)->size().width(), page.width * 0.75, 0.5);
      EXPECT_NEAR(pdf->pageAtIndex(i)->size().height(), page.height * 0.75, 0.5);
      const QImage image = pdf->pageAtIndex(i)->render(0.25);
      if (c.blank.count(i)) {
        // In the missing-font case the green rectangle was drawn before the failure, yet the page
        // must be fully white, so partial drawing is not kept.
        EXPECT_TRUE(isBlank(image));
      } else {
        // Good pages from writeXpsPages are expected to be red at the 1/8 sample point.
        EXPECT_EQ(image.pixelColor(image.width() / 8, image.height() / 8), QColor(Qt::red));
      }
    }
    EXPECT_EQ(filesInDir(), 2u);
  }
}

TEST_F(XpsKitTest, APackageWithoutAPageThatCanBeDrawnFailsWithTheFirstReason) {
  const auto src = (dir / "none.xps").string();
  // Neither page can be drawn: the first has a missing font and the second is built with the
  // fourth field false. The error must start with "No page can be drawn (" and name missing.ttf,
  // the first page's reason.
  ASSERT_TRUE(testsupport::writeXpsPages(src, {{816, 1056, kMissingFontMarkup}, {816, 1056, {}, false}}));
  auto converter = convert(src);
  EXPECT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndFailed});
  EXPECT_EQ(converter->errorInfo().rfind("No page can be drawn (", 0), 0u) << converter->errorInfo();
  EXPECT_NE(converter->errorInfo().find("missing.ttf"), std::string::npos) << converter->errorInfo();
  EXPECT_FALSE(outExists());
  EXPECT_EQ(filesInDir(), 1u);
}

// Packages whose zip has to be re-packed for libgxps but cannot be: read as they are.
TEST_F(XpsKitTest, APackageThatCannotBeRePackedIsReadAsItIs) {
  const std::vector<testsupport::XpsPage> pages{{816, 1056}, {1056, 672}};
  // The central directory said to start past the end of the file; the entries are whole.
  testsupport::ZipWriter plain;
  testsupport::addXpsPackage(plain, pages);
  const std::string directoryPastTheEnd = testsupport::withDirectoryPastTheEnd(plain.bytes());
  // Streamed entries (data descriptors) with one name twice, which a zip writer refuses.
  testsupport::ZipWriter streamed({.deflated = true, .dataDescriptors = true});
  testsupport::addXpsPackage(streamed, pages);
  streamed.add("docProps/core.xml", "<coreProperties/>");
  streamed.add("docProps/core.xml", "<coreProperties/>");
  // Nothing but an end record pointing past the end.
  std::string endRecordOnly("PK\x05\x06\0\0\0\0\1\0\1\0\x2e\0\0\0\xff\xff\0\0\0\0", 22);

  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
  };
  for (const Case& c : {Case{"directory past the end", directoryPastTheEnd, true},
                        Case{"a name twice in a streamed zip", streamed.bytes(), true},
                        Case{"no entries", endRecordOnly, false}}) {
    SCOPED_TRACE(c.name);
    const auto src = dir.write("package.xps", c.bytes).string();
    // Every case is expected to report data descriptors, and repackZip must fail with a reason.
    ASSERT_TRUE(zipHasDataDescriptors(src));
    std::string why;
    EXPECT_FALSE(repackZip(src, (dir / "repacked.zip").string(), &why));
    EXPECT_FALSE(why.empty());
    std::filesystem::remove(out());
    recorder = std::make_shared<Recorder>();
    // Points the temporary folder at dir/tmp, so the final check can see any re-packed copy the
    // conversion made there.
    const testsupport::TmpdirOverride tmp(dir / "tmp");
    auto converter = convert(src);
    if (c.opens) {
      EXPECT_TRUE(openError.empty()) << openError;
      ASSERT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndComplete}) << converter->errorInfo();
      auto pdf = pdfkit::PDFDocument::initWithURL(QString::fromStdString(out()));
      ASSERT_TRUE(pdf);
      EXPECT_EQ(pdf->pageCount(), 2);
    } else {
      EXPECT_EQ(openError.rfind("The package cannot be read (", 0), 0u) << openError;
      EXPECT_EQ(recorder->ends, std::vector<int32_t>{QFXpsConverterEndFailed});
      EXPECT_FALSE(outExists());
    }
    // The converter is destroyed first, so any copy it kept for its lifetime must be gone by the
    // check.
    converter.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));  // no re-packed copy left
  }
}
