#pragma once
// A worker thread that renders pages of one file through its own PageRenderer (a helper
// process, each page within a deadline). Requests are served newest first (what was asked for
// last is what is on screen); queued requests can be dropped at once; a request for the page
// being drawn gets its image, not another drawing. Results are handed to the
// request's callback on the worker thread: the image, or a null one for a page that cannot be
// drawn. A page left blank for want of time comes as a white image carrying its notice
// (noticeOf). Destroying the queue, or the end of the process's worker threads, stops the
// render in progress; no callback runs after that.

#include <QImage>
#include <QRect>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pdfkit/PageRenderer.h"

namespace foundation {
class Worker;
}

namespace pdfkit {

class PageRenderQueue {
 public:
  using Done = std::function<void(QImage)>;

  explicit PageRenderQueue(QString path, RenderDeadlines deadlines = {});
  ~PageRenderQueue();
  PageRenderQueue(const PageRenderQueue&) = delete;
  PageRenderQueue& operator=(const PageRenderQueue&) = delete;

  // Renders page `index` at `scale` with `extraRotation` on top of the file's /Rotate.
  // `width`, when positive, fixes the image width instead (the scale follows from it).
  // A non-empty `region` (pixels of the whole rendered page) renders only that part.
  void request(int index, double scale, int extraRotation, Done done, int width = 0, QRect region = QRect());
  // Drops every request not yet started.
  void clear();
  std::size_t pending() const;

  // The one-line notice a blank page's image carries; empty for a drawn page.
  static QString noticeOf(const QImage& image);

 private:
  struct Job {
    int index;
    double scale;
    int rotation;
    int width;
    QRect region;
    Done done;
    bool samePage(const Job& other) const;
  };
  void run();
  void stop();

  QString path_;
  RenderDeadlines deadlines_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  const Job* drawing_ = nullptr;  // the job being drawn
  std::vector<Done> alsoDone_;    // later requests of that same page
  bool stop_ = false;
  std::atomic<bool> abort_{false};
  std::shared_ptr<foundation::Worker> worker_;  // last: it runs on the members above
};

}  // namespace pdfkit
