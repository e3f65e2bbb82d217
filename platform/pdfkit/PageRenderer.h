#pragma once
// Pages of one PDF file drawn, and their embedded images written, by a helper process
// (lectern-render), each within a deadline and stoppable at any time.
//
// Some pages keep Poppler busy without end (a form field whose appearance never finishes laying
// out its text) in loops that look at no abort callback. So Poppler draws in a process of its
// own, told through an abort word to stop when the caller cancels or time runs out
// (RenderDeadlines); a helper that does not stop is ended and the next request starts another.
// A page not drawn in time is drawn again without its annotations; when that does not finish
// either, it is given as a blank page with a one-line notice, which also goes to the log. A page
// that needed either is drawn that way at once from then on. A helper that crashes is treated
// like one out of time. Helpers are kept for reuse (RenderProcess::keep).
//
// Used from one thread at a time.

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/pdfkit/RenderProtocol.h"

namespace pdfkit {

class RenderProcess;

// How long one drawing of a page may go on without progress (Poppler asks its abort check as it
// draws; a loop that does not ask never ends): with the page's annotations, then without them;
// and how long it may take at most.
struct RenderDeadlines {
  static constexpr std::chrono::milliseconds kDefault{5000};
  std::chrono::milliseconds annotated = kDefault;
  std::chrono::milliseconds plain = kDefault;
  std::chrono::milliseconds total{60000};
};

class PageRenderer {
 public:
  enum class Outcome {
    Drawn,                    // the page as the file has it
    DrawnWithoutAnnotations,  // its annotations did not finish in time
    Blank,                    // nothing finished in time: a white page (see notice)
    Cancelled,
    Unreadable,               // the file or the page cannot be read or drawn
  };

  struct Page {
    QImage image;  // Drawn, DrawnWithoutAnnotations; Blank: white, at the size asked for
    Outcome outcome = Outcome::Unreadable;
    QString notice;  // Blank: the one line to show in the page's place
  };

  struct Images {
    int result = 0;  // the markupkit::ExtractResult of the page
    std::vector<render::SkippedImage> skipped;
    Outcome outcome = Outcome::Unreadable;  // Blank: no images could be read in time
  };

  explicit PageRenderer(const QString& path, RenderDeadlines deadlines = {});
  ~PageRenderer();
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  // The document's page count; -1 when the file does not open as a PDF.
  int pageCount();
  // Starts the helper and has it open the document, ahead of the first page; stops when
  // `cancel` (may be null) is raised. No when that cannot be done.
  bool prepare(const std::atomic<bool>* cancel = nullptr) { return ready(cancel); }
  // Page `index` at `scale` (pixels per point) with `extraRotation` on top of the file's
  // /Rotate; `width`, when positive, sets the whole image's width instead of the scale; a
  // non-empty `region` (pixels of the whole image) draws only that part. Stops when `cancel`
  // (may be null) is raised.
  Page render(int index, double scale, int extraRotation, QRect region = QRect(), int width = 0,
              const std::atomic<bool>* cancel = nullptr);
  // From now on page `index` is drawn without its annotations.
  void leaveOutAnnotations(int index) { withoutAnnotations_.insert(index); }
  // The images embedded in page `index`, written as MarkupKit writes them: "<prefix>-NNN.png".
  Images extractImages(int index, const QString& prefix, const std::atomic<bool>* cancel = nullptr);

  // The notice of a page left blank.
  static QString blankNotice(int index);
  // The key under which a blank page's image carries its notice (QImage::text).
  static constexpr const char* kNoticeKey = "lectern-notice";

 private:
  enum class Try { Done, OutOfTime, Cancelled, Failed };
  bool ready(const std::atomic<bool>* cancel);
  Try attempt(render::Request request, const std::string& text, std::chrono::milliseconds deadline,
              const std::atomic<bool>* cancel, render::Reply* reply);
  // The reply's data of a Render, as an image.
  QImage readImage(const render::Reply& reply);
  QSize wholeSize(const render::Request& request, const std::atomic<bool>* cancel);
  // A line in the log about page `index` (-1: the document).
  void note(int index, const QString& what) const;

  QString path_;
  RenderDeadlines deadlines_;
  int fd_ = -1;  // the file, for every helper that opens it
  int pageCount_ = -2;  // -2: not asked yet
  std::unique_ptr<RenderProcess> process_;
  std::set<int> withoutAnnotations_;  // pages whose annotations did not finish in time
  std::map<int, qint64> blankFrom_;   // pages left blank, and the fewest pixels that was at
};

}  // namespace pdfkit
