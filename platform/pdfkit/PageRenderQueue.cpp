/*
 * A worker thread started through WorkerThreads runs run(), which takes the newest queued job
 * under the mutex, draws it with its own PageRenderer outside the lock, and hands the image to
 * that job's callback and to any callbacks that asked for the same page meanwhile. request() and
 * clear() share jobs_ with run() under mutex_, while drawing_ and alsoDone_ let a repeated request
 * join the drawing in progress. stop(), from the destructor or the worker service's shutdown,
 * empties the queue and raises abort_, which ends the current drawing and keeps its callbacks from
 * running.
 */
#include "platform/pdfkit/PageRenderQueue.h"

#include "platform/foundation/worker_threads.h"

namespace pdfkit {

PageRenderQueue::PageRenderQueue(QString path, RenderDeadlines deadlines)
    : path_(std::move(path)),
      deadlines_(deadlines),
      worker_(foundation::WorkerThreads::startService("page render", [this] { run(); }, [this] { stop(); })) {}

PageRenderQueue::~PageRenderQueue() {
  // Stopping first wakes run() from its wait and aborts the drawing in progress, so the join does
  // not wait for a whole page.
  stop();
  if (worker_) worker_->join();
}

void PageRenderQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  // abort_ is atomic because the renderer polls it while drawing, when run() holds no lock.
  abort_ = true;
  cv_.notify_all();
}

bool PageRenderQueue::Job::samePage(const Job& o) const {
  // Scales are compared exactly, so 1.0 and 1.0000001 count as different pages and are drawn
  // twice.
  return index == o.index && scale == o.scale && rotation == o.rotation && width == o.width && region == o.region;
}

void PageRenderQueue::request(int index, double scale, int extraRotation, Done done, int width, QRect region) {
  {
    std::lock_guard lock(mutex_);
    Job job{index, scale, extraRotation, width, region, std::move(done)};
    // The page being drawn is not drawn again: its image goes to this request too.
    if (drawing_ && drawing_->samePage(job)) {
      alsoDone_.push_back(std::move(job.done));
      return;
    }
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void PageRenderQueue::clear() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
}

std::size_t PageRenderQueue::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

QString PageRenderQueue::noticeOf(const QImage& image) { return image.text(QString::fromLatin1(PageRenderer::kNoticeKey)); }

void PageRenderQueue::run() {
  PageRenderer renderer(path_, deadlines_);
  // The helper starts while the first request is still being asked for.
  renderer.prepare(&abort_);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      // The back is the newest request, the one most likely still on screen.
      job = std::move(jobs_.back());
      jobs_.pop_back();
      // drawing_ points at this local job; it is cleared under the lock before the job goes out of
      // scope.
      drawing_ = &job;
    }
    PageRenderer::Page page = renderer.render(job.index, job.scale, job.rotation, job.region, job.width, &abort_);
    std::vector<Done> also;
    {
      std::lock_guard lock(mutex_);
      drawing_ = nullptr;
      also.swap(alsoDone_);
    }
    // After stop() no callback runs, neither the job's nor those that joined it.
    if (abort_.load()) return;
    // The joined callbacks get copies first, since the job's own callback takes the image by move.
    for (const Done& done : also) done(page.image);
    job.done(std::move(page.image));
  }
}

}  // namespace pdfkit
