/*
 * Tests PageRenderer, which draws PDF pages through helper processes, against Poppler's Qt
 * renderer drawing in this process, and checks its behaviour at the edges: deadlines that fall
 * back to drawing without annotations and then to a blank page with a notice, cancelling,
 * unreadable files and pages, and a kept helper that was killed. It also covers PDFPagePainter and
 * PageRenderQueue. Helper processes are observed through /proc: children() lists the live child
 * processes with their CPU ticks, and childrenIdle() reports whether none of them keeps a core
 * busy, which shows that abandoned drawing was really ended.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>

#include <poppler-qt6.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/foundation/log.h"
#include "platform/pdfkit/PDFDocument.h"
#include "platform/pdfkit/PageRenderQueue.h"
#include "platform/pdfkit/PageRenderer.h"
#include "support/corpus.h"
#include "support/pdf_fixture.h"
#include "support/pdf_objects.h"
#include "support/temp_dir.h"

using namespace pdfkit;
using Clock = std::chrono::steady_clock;

namespace {

// A corpus file whose annotation never finishes drawing, used by each runaway test.
const QString kRunaway = testsupport::qCorpusPath("hostile/annot-widget-runaway.pdf");

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

class PageRendererTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  QString path(const char* name) const { return q(dir / name); }

  // One page of many thousand strokes: slow to draw at a large scale.
  QString heavyPage() const {
    const QString p = path("heavy.pdf");
    QPdfWriter writer(p);
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 0; i < 20000; ++i) painter.drawLine(i % 590, (i * 7) % 830, (i * 13) % 590, (i * 3) % 830);
    return p;
  }
};

// The page as Poppler's Qt renderer draws it in this process.
QImage drawnHere(const QString& file, int index, double scale, int rotation, QRect region) {
  auto doc = Poppler::Document::load(file);
  doc->setRenderHint(Poppler::Document::Antialiasing, true);
  doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
  auto page = doc->page(index);
  // Quarter turns map onto Poppler's rotation enum: 90 becomes 1 and 270 becomes 3. A DPI of 72 *
  // scale gives scale pixels per point, and a region of -1 asks for the whole page.
  const auto r = static_cast<Poppler::Page::Rotation>(rotation / 90);
  if (region.isEmpty()) return page->renderToImage(72 * scale, 72 * scale, -1, -1, -1, -1, r);
  return page->renderToImage(72 * scale, 72 * scale, region.x(), region.y(), region.width(), region.height(), r);
}

// The size of the image of page 1 of `file` at `scale`.
QSize imageSize(const QString& file, double scale) {
  // Unrotated page size in points, scaled and rounded. For example, 595 x 842 at 0.5 gives 298 x
  // 421.
  const QSizeF points = Poppler::Document::load(file)->page(0)->pageSizeF();
  return QSize(qRound(points.width() * scale), qRound(points.height() * scale));
}

struct Child {
  pid_t pid;
  long ticks;  // CPU time used so far
};

// The live child processes of this one.
std::vector<Child> children() {
  std::vector<Child> found;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state, ppid, skip;
    long user = 0, system = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> user >> system;
    if (ppid == self && state != "Z") found.push_back(Child{static_cast<pid_t>(std::atol(e->d_name)), user + system});
  }
  if (proc) ::closedir(proc);
  return found;
}

long childTicks() {
  long total = 0;
  for (const Child& c : children()) total += c.ticks;
  return total;
}

// Yes when no child process of this one keeps a core busy.
bool childrenIdle() {
  const long before = childTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Over the 500 ms sleep, a busy child would use about half a second of CPU. Anything below a
  // quarter of a second, for example 25 ticks at 100 ticks per second, counts as idle.
  return childTicks() - before < ::sysconf(_SC_CLK_TCK) / 4;
}

}  // namespace

TEST_F(PageRendererTest, DrawsPagesAsPopplerDrawsThemInProcess) {
  ASSERT_TRUE(testsupport::writePdf(path("a.pdf"), {{{"Alpha line"}, false}, {{"Beta line"}, true}}));
  const struct {
    int page;
    double scale;
    int rotation;
    QRect region;
    int width;
  } cases[] = {
      {0, 0.5, 0, {}, 0},    {1, 1.0, 90, {}, 0},  {1, 0, 270, {}, 100},
      {0, 2.0, 0, QRect(100, 40, 300, 150), 0},    {0, 1.5, 180, QRect(0, 0, 2048, 2048), 0},
  };
  PageRenderer renderer(path("a.pdf"));
  EXPECT_EQ(renderer.pageCount(), 2);
  for (const auto& c : cases) {
    double scale = c.scale;
    // Derives the scale Poppler needs for a given width from the shown page size. For example,
    // page 1 is 842 x 595, turned by 270 to 595 x 842, so the scale is 100 / 595.
    if (c.width > 0) {
      QSizeF s = c.page == 1 ? QSizeF(842, 595) : QSizeF(595, 842);
      if (c.rotation % 180) s.transpose();
      scale = c.width / s.width();
    }
    const PageRenderer::Page page = renderer.render(c.page, c.scale, c.rotation, c.region, c.width);
    EXPECT_EQ(page.outcome, PageRenderer::Outcome::Drawn);
    EXPECT_TRUE(page.notice.isEmpty());
    const QImage expected = drawnHere(path("a.pdf"), c.page, scale, c.rotation, c.region);
    ASSERT_FALSE(page.image.isNull());
    EXPECT_EQ(page.image.size(), expected.size()) << c.page << " " << c.scale << " " << c.rotation;
    // The images are compared in the renderer's pixel format, because Poppler may return a
    // different format with the same pixels.
    EXPECT_TRUE(page.image == expected.convertToFormat(page.image.format())) << c.page << " " << c.scale;
  }
}

TEST_F(PageRendererTest, DrawsThePagesAnnotations) {
  // A page whose only mark is a square annotation with its own appearance.
  dir.write("annotated.pdf", testsupport::pdfFromObjects({
                                 "<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
                                 "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /AP << /N 5 0 R >> >>",
                                 "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length 25 >>\nstream\n"
                                 "0 0 0 rg 0 0 100 100 re f\nendstream",
                             }));
  PageRenderer renderer(path("annotated.pdf"));
  const PageRenderer::Page page = renderer.render(0, 1.0, 0);
  // At scale 1, pixel (100, 100) lies inside the annotation's rectangle from 50 to 150, and (10,
  // 10) lies outside it. So the black can only come from the annotation's appearance.
  ASSERT_EQ(page.outcome, PageRenderer::Outcome::Drawn);
  EXPECT_EQ(page.image.pixel(100, 100), qRgb(0, 0, 0));
  EXPECT_EQ(page.image.pixel(10, 10), qRgb(255, 255, 255));
}

TEST_F(PageRendererTest, ARotateThatIsNoQuarterTurnCountsAsNone) {
  // A /Rotate of 6 shows the page upright, and the user's quarter turn turns it.
  dir.write("odd.pdf", testsupport::pdfFromObjects({
                           "<< /Type /Catalog /Pages 2 0 R >>",
                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 6 >>",
                       }));
  auto doc = PDFDocument::initWithURL(path("odd.pdf"));
  ASSERT_TRUE(doc);
  PageRenderer renderer(path("odd.pdf"));
  for (const int rotation : {0, 90, 270}) {
    doc->pageAtIndex(0)->setRotation(rotation);
    const QSizeF shown = doc->pageAtIndex(0)->displaySize();
    // If the shown size at rotation 0 is 200 x 100, then width 50 expects 50 x 25 and scale 0.5
    // expects 100 x 50. At 90 or 270 the sizes swap.
    const QSize expected(50, qRound(50 * shown.height() / shown.width()));
    EXPECT_EQ(renderer.render(0, 0, rotation, QRect(), 50).image.size(), expected) << rotation;
    EXPECT_EQ(renderer.render(0, 0.5, rotation).image.size(), (shown * 0.5).toSize()) << rotation;
  }
}

TEST_F(PageRendererTest, AKeptHelperThatWasEndedFromOutsideIsReplaced) {
  ASSERT_TRUE(testsupport::writeNumberedPdf(path("a.pdf"), 1));
  // The renderer is a temporary, so it is destroyed right after this call. The helper then stays
  // alive, and the next block finds it as a child.
  EXPECT_EQ(PageRenderer(path("a.pdf")).render(0, 0.5, 0).outcome, PageRenderer::Outcome::Drawn);
  // The helper is kept once its renderer goes; something ends it meanwhile.
  const std::vector<Child> kept = children();
  ASSERT_FALSE(kept.empty());
  for (const Child& c : kept) ::kill(c.pid, SIGKILL);
  while (!children().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  foundation::ScopedLogCapture log;
  PageRenderer renderer(path("a.pdf"));
  EXPECT_EQ(renderer.pageCount(), 1);
  EXPECT_EQ(renderer.render(0, 0.5, 0).outcome, PageRenderer::Outcome::Drawn);
  // The dead helper must be replaced without drawing a failure or a warning into the log.
  EXPECT_TRUE(log.records().empty());
}

TEST_F(PageRendererTest, UnreadableFilesAndPagesGiveNoImage) {
  dir.write("junk.pdf", "%PDF-1.4 this is not a pdf");
  ASSERT_TRUE(testsupport::writeNumberedPdf(path("a.pdf"), 2));
  const struct {
    QString file;
    int page;
    int count;
  } cases[] = {{path("junk.pdf"), 0, -1}, {path("missing.pdf"), 0, -1}, {path("a.pdf"), 2, 2}, {path("a.pdf"), -1, 2}};
  for (const auto& c : cases) {
    PageRenderer renderer(c.file);
    EXPECT_EQ(renderer.pageCount(), c.count) << c.file.toStdString();
    const PageRenderer::Page page = renderer.render(c.page, 1.0, 0);
    EXPECT_EQ(page.outcome, PageRenderer::Outcome::Unreadable) << c.file.toStdString() << " " << c.page;
    EXPECT_TRUE(page.image.isNull());
  }
}

TEST_F(PageRendererTest, APageNotDrawnInTimeIsShownBlankWithANoticeAndTheRendererServesOn) {
  const QString heavy = heavyPage();
  // It draws on, asking its abort check all the while, but not within the time allowed.
  const RenderDeadlines tight{std::chrono::milliseconds(20), std::chrono::milliseconds(20), std::chrono::milliseconds(50)};
  PageRenderer renderer(heavy, tight);
  foundation::ScopedLogCapture log;
  const QRect region(0, 0, 1500, 1200);
  PageRenderer::Page page = renderer.render(0, 4.0, 0, region);
  ASSERT_EQ(page.outcome, PageRenderer::Outcome::Blank);
  EXPECT_EQ(page.notice, PageRenderer::blankNotice(0));
  // The notice travels inside the image itself: noticeOf reads it back from the image alone.
  EXPECT_EQ(PageRenderQueue::noticeOf(page.image), page.notice);
  EXPECT_EQ(page.image.size(), region.size());
  EXPECT_EQ(page.image.pixel(700, 600), qRgb(255, 255, 255));
  EXPECT_TRUE(log.contains("page 1 was not drawn in time; drawn again without its annotations"));
  EXPECT_TRUE(log.contains("page 1 was not drawn in time without its annotations either; shown blank"));
  // A whole page left blank has the size of its image.
  page = renderer.render(0, 2.0, 0);
  ASSERT_EQ(page.outcome, PageRenderer::Outcome::Blank);
  EXPECT_EQ(page.image.size(), imageSize(heavy, 2.0));
  // The drawing that was given up must not keep a helper busy afterwards.
  EXPECT_TRUE(childrenIdle());
}

TEST_F(PageRendererTest, ACancelStopsTheDrawingAndTheNextPageIsDrawn) {
  const QString heavy = heavyPage();
  ASSERT_TRUE(testsupport::writeNumberedPdf(path("a.pdf"), 1));
  // With 60-second deadlines, only the cancel flag can stop the scale-8 drawing within the 30
  // seconds the test allows.
  PageRenderer renderer(heavy, RenderDeadlines{std::chrono::seconds(60), std::chrono::seconds(60)});
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  const auto t0 = Clock::now();
  const PageRenderer::Page page = renderer.render(0, 8.0, 0, QRect(), 0, &cancel);
  canceller.join();
  EXPECT_EQ(page.outcome, PageRenderer::Outcome::Cancelled);
  EXPECT_TRUE(page.image.isNull());
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
  // After a cancel, the same renderer must still draw the next request.
  EXPECT_EQ(renderer.render(0, 0.1, 0).outcome, PageRenderer::Outcome::Drawn);
  EXPECT_TRUE(childrenIdle());
}

TEST_F(PageRendererTest, APageWhoseAnnotationsNeverFinishIsDrawnWithoutThemInTime) {
  LECTERN_NEEDS_CORPUS("hostile");
  const RenderDeadlines deadlines{std::chrono::seconds(1), std::chrono::seconds(10)};
  foundation::ScopedLogCapture log;
  PageRenderer renderer(kRunaway, deadlines);
  auto t0 = Clock::now();
  PageRenderer::Page page = renderer.render(0, 0.5, 0);
  // The page must arrive within the annotated deadline plus the plain one, which means the
  // annotated attempt was abandoned at its deadline.
  EXPECT_LT(Clock::now() - t0, deadlines.annotated + deadlines.plain);
  ASSERT_EQ(page.outcome, PageRenderer::Outcome::DrawnWithoutAnnotations);
  EXPECT_EQ(page.image.size(), imageSize(kRunaway, 0.5));
  EXPECT_TRUE(log.contains("page 1 was not drawn in time; drawn again without its annotations"));
  // The helper held in the annotation was ended: no core stays busy.
  EXPECT_TRUE(childrenIdle());
  // From then on the page is drawn without its annotations at once.
  t0 = Clock::now();
  page = renderer.render(0, 0.25, 0);
  EXPECT_EQ(page.outcome, PageRenderer::Outcome::DrawnWithoutAnnotations);
  // Once the page is known to run away, the renderer skips the annotated attempt, so the page
  // arrives sooner than the annotated deadline.
  EXPECT_LT(Clock::now() - t0, deadlines.annotated);

  // Its images are read within the deadline too.
  const QString prefix = path("Temp");
  t0 = Clock::now();
  // A new renderer has no memory of the page, so the image extraction must fall back within the
  // deadlines by itself.
  const PageRenderer::Images images = PageRenderer(kRunaway, deadlines).extractImages(0, prefix);
  EXPECT_LT(Clock::now() - t0, deadlines.annotated + deadlines.plain);
  EXPECT_EQ(images.outcome, PageRenderer::Outcome::DrawnWithoutAnnotations);
  EXPECT_TRUE(childrenIdle());
}

TEST_F(PageRendererTest, APageWhoseRecordingNeverFinishesIsPrintedFromAnImageInTime) {
  LECTERN_NEEDS_CORPUS("hostile");
  auto doc = PDFDocument::initWithURL(kRunaway);
  ASSERT_TRUE(doc);
  const RenderDeadlines deadlines{std::chrono::seconds(1), std::chrono::seconds(10)};
  PDFPagePainter painter(*doc, deadlines);
  ASSERT_TRUE(painter.isValid());
  const QSize size = imageSize(kRunaway, 1.0);
  QImage sheet(size, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  const auto t0 = Clock::now();
  // Printing the page must finish within the same deadlines. The sheet is then compared with the
  // page drawn without its annotations at the same size.
  EXPECT_TRUE(painter.drawPage(0, p, QRectF(QPointF(0, 0), QSizeF(size))));
  p.end();
  EXPECT_LT(Clock::now() - t0, deadlines.annotated + deadlines.plain);
  // The page itself, drawn without its annotations.
  PageRenderer plain(kRunaway, deadlines);
  // Marks page 0 up front, so this renderer draws it without annotations at once.
  plain.leaveOutAnnotations(0);
  const PageRenderer::Page page = plain.render(0, 1.0, 0);
  ASSERT_EQ(page.outcome, PageRenderer::Outcome::DrawnWithoutAnnotations);
  EXPECT_TRUE(sheet == page.image);
  EXPECT_TRUE(childrenIdle());
}

TEST_F(PageRendererTest, TheRenderQueueDrawsAPageAskedForAgainWhileItIsDrawnOnce) {
  PageRenderQueue queue(heavyPage());
  std::mutex m;
  std::vector<QImage> images;
  const auto keep = [&](QImage image) {
    std::lock_guard lock(m);
    images.push_back(image);
  };
  queue.request(0, 1.0, 0, keep);
  while (queue.pending() > 0) QThread::yieldCurrentThread();
  // The page was already delivered, so this request leaves nothing pending. Its image shares the
  // first one's pixel buffer, as the constBits check shows.
  queue.request(0, 1.0, 0, keep);
  EXPECT_EQ(queue.pending(), 0u);
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    std::lock_guard lock(m);
    return images.size() == 2;
  }));
  ASSERT_FALSE(images[0].isNull());
  EXPECT_EQ(images[0].constBits(), images[1].constBits());  // one image, drawn once
}

TEST_F(PageRendererTest, TheRenderQueueDeliversARunawayPageAndServesOn) {
  LECTERN_NEEDS_CORPUS("hostile");
  PageRenderQueue queue(kRunaway, RenderDeadlines{std::chrono::seconds(1), std::chrono::seconds(10)});
  std::mutex m;
  std::vector<QImage> images;
  for (const double scale : {0.5, 0.25}) {
    queue.request(0, scale, 0, [&](QImage image) {
      std::lock_guard lock(m);
      images.push_back(image);
    });
    ASSERT_TRUE(testsupport::pumpUntil([&] {
      std::lock_guard lock(m);
      // Waits for each delivery before the next request, so images[0] holds the 0.5 image and
      // images[1] the 0.25 image.
      return images.size() == (scale == 0.5 ? 1u : 2u);
    }));
  }
  EXPECT_EQ(images[0].size(), imageSize(kRunaway, 0.5));
  EXPECT_EQ(images[1].size(), imageSize(kRunaway, 0.25));
  // The runaway page is delivered drawn without its annotations, not blank, so its image carries
  // no notice.
  EXPECT_TRUE(PageRenderQueue::noticeOf(images[0]).isEmpty());
}
