/*
 * Loads documents for requesters, each request on its own worker thread, and shares work between
 * requests for the same content. loadThreed computes the file's content key, then decideLocked
 * picks a road under mutex_: join a conversion already running for the key, open the result stored
 * in the cache, or make a module and convert. Conversions other than PDFs are capped at
 * conversionLimit_; extra ones wait in waiting_ in arrival order and are admitted as places free.
 * The module reports back through the ImportProgressDelegate_* methods, which fan each report out
 * to every item sharing that module. All shared state (loadArray_, converting_, waiting_,
 * settling_, cacheReaders_, workers_, stopping_) is guarded by mutex_, and changed_ wakes deciders
 * and waitUntilIdle whenever that state is released.
 */
#include "shell/XVDocumentLoadManager.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/foundation/core_share.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/worker_threads.h"
#include "core/XVBaseFunction.h"
#include "core/XVErrorTexts.h"
#include "core/XVGuarded.h"
#include "core/XVNotifications.h"
#include "shell/XVFileCacheLib.h"
#include "shell/XVFileKey.h"

namespace {

// Why a file has no content key, as far as its metadata tells (read without opening it).
QString unreadableReason(const QString& filePath) {
  // Checks run in order, existence then type, so anything that is a regular file but still gave no
  // key gets the generic unreadable text.
  const QFileInfo info(filePath);
  if (!info.exists()) return XVErrorText::fileMissing();  // a dangling link too
  if (!info.isFile()) return XVErrorText::notARegularFile();
  return XVErrorText::fileUnreadable();
}

const char* const kCategory = "load";
const QString kRegistryKey = QStringLiteral("XVDocumentLoadManager");

void logLine(foundation::LogLevel level, const QString& message) {
  foundation::log(level, kCategory, message.toStdString());
}

// QFile::encodeName gives the local 8-bit bytes, so std::filesystem sees the same name Qt would
// open.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

// Removes a file or folder (a link itself, never its target); errors are logged.
void removeOutput(const QString& path) {
  if (path.isEmpty()) return;
  std::error_code ec;
  // The error_code form never throws, and a path that is already absent is not an error.
  std::filesystem::remove_all(fsPath(path), ec);
  if (ec) logLine(foundation::LogLevel::Warning, QStringLiteral("cannot remove %1: %2").arg(path, QString::fromStdString(ec.message())));
}

bool outputExists(const QString& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and removeOutput
  // clears it; a failed stat counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec));
}

// The factory and a module's open may throw; either counts as no module, or as a result that
// does not open, so that every request still ends.
std::shared_ptr<ImportInterface> newModule(const QString& path) {
  // The last argument is the value returned when the factory throws, so a throw looks the same as
  // having no module.
  return XVGuardedCall(kCategory, QStringLiteral("making a module for %1").arg(path),
                       [&] { return DocumentModul::documentModulFilePath(path); }, std::shared_ptr<ImportInterface>());
}

bool openResult(ImportInterface& module, const QString& resultPath) {
  return XVGuardedCall(kCategory, QStringLiteral("opening %1").arg(resultPath),
                       [&] { return module.importWithResultPath(resultPath); }, false);
}

bool answers(const std::shared_ptr<XVloadDocumentProgressDelegate>& d, unsigned message) {
  // answeredMessages is a bit mask; a null delegate answers nothing.
  return d && (d->answeredMessages() & message) != 0;
}

// MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read.
qint64 availableMemory() {
  QFile meminfo(QStringLiteral("/proc/meminfo"));
  if (!meminfo.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : meminfo.readAll().split('\n')) {
    if (!line.startsWith("MemAvailable:")) continue;
    bool ok = false;
    // mid(13) skips "MemAvailable:"; the value is followed by a unit, so the first space-separated
    // field is the number, e.g. "   8000000 kB" gives 8000000 * 1024 bytes.
    const qint64 kb = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
    return ok ? kb * 1024 : -1;
  }
  return -1;
}

// A PDF is copied into the cache, not converted: it never waits for a place.
bool takesAPlace(const QString& path) {
  DocumentModul::Kind kind{};
  // An unknown extension also takes a place; only a known PDF kind is exempt.
  return !(DocumentModul::kindForExtension(XVBaseFunction::extensionOfPath(path), &kind) &&
           kind == DocumentModul::Kind::PDF);
}

}  // namespace

std::shared_ptr<XVDocumentLoadManager> XVDocumentLoadManager::ShareDocumentLoadManager() {
  // The factory sets the shared core count before the manager is built on the cache folder.
  return XVBaseFunction::sharedObject<XVDocumentLoadManager>(kRegistryKey, [] {
    foundation::CoreShare::setCores(defaultConversionCores());
    return initWithCacheLibPath(XVBaseFunction::CacheLibSupportDirector());
  });
}

bool XVDocumentLoadManager::StopSharedDocumentLoadManager(std::chrono::milliseconds timeout) {
  auto manager = XVBaseFunction::appEndReleaseObject<XVDocumentLoadManager>(kRegistryKey);
  // When no manager was registered, there is nothing to stop and the stop counts as done.
  return manager ? manager->stopLoading(timeout) : true;
}

std::shared_ptr<XVDocumentLoadManager> XVDocumentLoadManager::initWithCacheLibPath(const QString& cacheLibPath) {
  return initWithCacheLib(XVFileCacheLib::fileCacheLibWithLibPath(cacheLibPath));
}

std::shared_ptr<XVDocumentLoadManager> XVDocumentLoadManager::initWithCacheLib(std::shared_ptr<XVFileCacheLib> cacheLib) {
  // A null cache lib gives a null manager, so ShareDocumentLoadManager can return null.
  if (!cacheLib) return nullptr;
  // The manager must be owned by a shared_ptr: loads use shared_from_this and modules get
  // weak_from_this.
  return std::shared_ptr<XVDocumentLoadManager>(new XVDocumentLoadManager(std::move(cacheLib)));
}

XVDocumentLoadManager::XVDocumentLoadManager(std::shared_ptr<XVFileCacheLib> cacheLib)
    : cacheLib_(std::move(cacheLib)), conversionLimit_(defaultConversionLimit()) {}

namespace {

// At most `most`, fewer when the memory available holds fewer conversions; at least one.
int boundByMemory(int most) {
  const qint64 available = availableMemory();
  if (available < 0) return most;
  // Memory decides how many conversions fit: if it holds 3 and most is 4, the result is 3; with
  // less than one conversion's worth it is still 1.
  return static_cast<int>(std::clamp<qint64>(available / XVDocumentLoadManager::kConversionMemory, 1, most));
}

}  // namespace

int XVDocumentLoadManager::defaultConversionLimit() {
  // hardware_concurrency may be 0, so max keeps at least 1; with 8 hardware threads the limit is 4
  // (and the core count 7).
  return boundByMemory(std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2));
}

int XVDocumentLoadManager::defaultConversionCores() {
  return boundByMemory(std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1));
}

int XVDocumentLoadManager::conversionLimit() const {
  std::lock_guard lock(mutex_);
  return conversionLimit_;
}

void XVDocumentLoadManager::setConversionLimit(int limit) {
  QList<Waiting> admitted;
  {
    std::lock_guard lock(mutex_);
    // Limits below 1 become 1; raising the limit admits waiting conversions at once, and their
    // threads start outside the lock.
    conversionLimit_ = std::max(1, limit);
    admitted = admitLocked();
  }
  startAdmitted(admitted);
}

int XVDocumentLoadManager::runningConversions() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(converting_.size());
}

int XVDocumentLoadManager::waitingConversions() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiting_.size());
}

XVDocumentLoadManager::~XVDocumentLoadManager() = default;

QList<std::shared_ptr<XVLoadItem>> XVDocumentLoadManager::loadArray() const {
  std::lock_guard lock(mutex_);
  return loadArray_;
}

QList<std::shared_ptr<XVLoadItem>> XVDocumentLoadManager::itemArrayByImport(const ImportInterface* import) const {
  std::lock_guard lock(mutex_);
  return itemArrayByImportLocked(import);
}

std::shared_ptr<XVLoadItem> XVDocumentLoadManager::firstItemByFileKey(const QString& fileKey) const {
  std::lock_guard lock(mutex_);
  return firstItemByFileKeyLocked(fileKey);
}

QList<std::shared_ptr<XVLoadItem>> XVDocumentLoadManager::itemArrayByImportLocked(const ImportInterface* import) const {
  QList<std::shared_ptr<XVLoadItem>> items;
  if (!import) return items;
  for (const auto& item : loadArray_) {
    if (item->import_.get() == import) items.append(item);
  }
  return items;
}

std::shared_ptr<XVLoadItem> XVDocumentLoadManager::firstItemByFileKeyLocked(const QString& fileKey) const {
  if (fileKey.isEmpty()) return nullptr;
  for (const auto& item : loadArray_) {
    if (item->fileKey_ == fileKey) return item;
  }
  return nullptr;
}

// Idle means no counted worker threads, no items in flight and no key still settling its result.
bool XVDocumentLoadManager::idleLocked() const { return workers_ == 0 && loadArray_.isEmpty() && settling_.isEmpty(); }

void XVDocumentLoadManager::loadDocumentByFilePath(const QString& filePath,
                                                   std::shared_ptr<XVloadDocumentProgressDelegate> delegate) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      logLine(foundation::LogLevel::Info, QStringLiteral("quitting: not loading %1").arg(filePath));
      return;
    }
    // The worker is counted before its thread starts, so waitUntilIdle cannot report idle in
    // between.
    ++workers_;
  }
  // The thread holds a shared_ptr to the manager, so the manager lives until the load ends.
  const bool started = foundation::WorkerThreads::start("load", [self = shared_from_this(), filePath, delegate] {
    XVGuardedRun(kCategory, QStringLiteral("loading %1").arg(filePath), [&] { self->loadThreed(filePath, delegate); });
    self->workerDone();
  }) != nullptr;
  if (!started) {
    // When no thread starts, the count is given back and the request ends at once with a failure;
    // a temporary item carries the path and delegate for sendEnd.
    workerDone();
    XVLoadItem item;
    item.setFilePath(filePath);
    item.setDelegate(std::move(delegate));
    sendEnd(item, nullptr, XVErrorText::loadFailed());
  }
}

void XVDocumentLoadManager::workerDone() {
  std::lock_guard lock(mutex_);
  --workers_;
  changed_.notify_all();
}

void XVDocumentLoadManager::loadThreed(const QString& filePath,
                                       const std::shared_ptr<XVloadDocumentProgressDelegate>& delegate) {
  auto item = std::make_shared<XVLoadItem>();
  item->setFilePath(filePath);
  item->setDelegate(delegate);
  const QString key = XVFileKey::FileKeyByFilePath(filePath);
  // An empty key gives no cache path at all, so both cases end as unreadable.
  const QString savePath = key.isEmpty() ? QString() : cacheLib_->cachePathById(key);
  if (savePath.isEmpty()) {
    // No content key: nothing under the cache folder may be used for it.
    logLine(foundation::LogLevel::Warning, QStringLiteral("cannot read %1").arg(filePath));
    sendEnd(*item, nullptr, unreadableReason(filePath));
    return;
  }
  item->setFileKey(key);
  item->setSavePath(savePath);

  // Decisions loop: when the first Convert comes without a module, one is made outside the lock
  // and the decision is taken again, since another request may have started the same key
  // meanwhile; a Join then drops the unused module.
  std::shared_ptr<ImportInterface> module;  // made outside the lock once a conversion is due
  for (;;) {
    Road road;
    {
      std::unique_lock lock(mutex_);
      road = decideLocked(lock, item, module);
    }
    switch (road) {
      case Road::Duplicate:
        // A duplicate request gets no end from this call; only the notification, carrying the
        // path, is posted.
        foundation::NotificationCenter::defaultCenter().post(Open_Filed_Error_Info, nullptr,
                                                             {{XVFilePathUserInfoKey, std::any(filePath)}});
        return;
      case Road::Join:
        // The item now shares the running module and gets its reports through the
        // ImportProgressDelegate_* callbacks.
        return;
      case Road::Refused:
        sendEnd(*item, nullptr, XVErrorText::loadFailed());
        return;
      case Road::Cache:
        if (loadCacheFile(item)) return;
        continue;  // the stale entry is gone: decide again
      case Road::Convert:
        if (module) {
          // decideLocked has already listed the item in loadArray_ with this module.
          startOrQueue(item, module);
          return;
        }
        module = newModule(filePath);
        if (!module) {
          logLine(foundation::LogLevel::Warning, QStringLiteral("no module opens %1").arg(filePath));
          sendEnd(*item, nullptr, XVErrorText::loadFailed());
          return;
        }
        continue;  // decide again with the module in hand
    }
  }
}

XVDocumentLoadManager::Road XVDocumentLoadManager::decideLocked(std::unique_lock<std::mutex>& lock,
                                                                const std::shared_ptr<XVLoadItem>& item,
                                                                const std::shared_ptr<ImportInterface>& newModule) {
  const QString& key = item->fileKey_;
  for (;;) {
    // Order matters: join a running key, wait for one still settling, use the cache, wait for
    // cache readers, refuse when stopping, and only then convert.
    if (auto running = firstItemByFileKeyLocked(key)) {
      // The same requester already waits for this very path.
      for (const auto& waiting : loadArray_) {
        // A duplicate needs a delegate and the same delegate, key and path; the running item
        // itself also counts.
        if (item->delegate_ && waiting->fileKey_ == key && waiting->delegate_ == item->delegate_ &&
            waiting->filePath_ == item->filePath_) {
          return Road::Duplicate;
        }
      }
      item->import_ = running->import_;
      loadArray_.append(item);
      return Road::Join;
    }
    if (settling_.contains(key)) {
      // The wait releases the lock; it is woken by notify_all in ImportProgressDelegate_end,
      // releaseCacheReader or workerDone.
      changed_.wait(lock);
      continue;
    }
    if (!cacheLib_->cacheFilePathByID(key).isEmpty()) {
      // The reader count keeps any conversion of this key from starting while the stored result is
      // opened; loadCacheFile's Reader gives it back.
      ++cacheReaders_[key];
      return Road::Cache;
    }
    if (cacheReaders_.value(key) > 0) {
      // No entry but readers still hold the key: one of them is removing a stale entry, so wait
      // before converting.
      changed_.wait(lock);
      continue;
    }
    // Stopping refuses only new conversions; joins and cache loads still go ahead.
    if (stopping_) return Road::Refused;
    // Without a module, Convert only asks the caller to make one; the item is not listed yet.
    if (newModule) {
      item->import_ = newModule;
      loadArray_.append(item);
    }
    return Road::Convert;
  }
}

void XVDocumentLoadManager::releaseCacheReader(const QString& key) {
  std::lock_guard lock(mutex_);
  auto it = cacheReaders_.find(key);
  // The entry goes once the count reaches zero, and the notification wakes deciders waiting on
  // readers.
  if (it != cacheReaders_.end() && --it.value() <= 0) cacheReaders_.erase(it);
  changed_.notify_all();
}

bool XVDocumentLoadManager::loadCacheFile(const std::shared_ptr<XVLoadItem>& item) {
  // Reader gives the count back exactly once on every return path, by release() or by its
  // destructor.
  struct Reader {
    XVDocumentLoadManager* self;
    QString key;
    bool held = true;
    void release() {
      if (held) self->releaseCacheReader(key);
      held = false;
    }
    ~Reader() { release(); }
  } reader{this, item->fileKey()};

  const auto delegate = item->delegate();
  // Without a delegate there is no one to tell, so the load counts as done.
  if (!delegate) return true;
  if (answers(delegate, XVloadDocumentProgressDelegate::AnswersStart)) sendStart(item);
  // A delegate that does not take the end report never has a module opened for it.
  if (!answers(delegate, XVloadDocumentProgressDelegate::AnswersEnd)) return true;

  const QString storedPath = cacheLib_->cacheFilePathByID(item->fileKey());
  auto module = newModule(item->filePath());
  if (!module) {
    // The key is released before the end report, so the requester's callback runs without holding
    // it.
    reader.release();
    sendEnd(*item, nullptr, XVErrorText::loadFailed());
    return true;
  }
  item->setImport(module);
  module->setDelegate(weak_from_this());
  module->setImportSourcePath(item->filePath());
  module->setImportOutPath(item->savePath());
  if (storedPath.isEmpty() || !QFileInfo::exists(storedPath) || !openResult(*module, storedPath)) {
    // No conversion of the key runs while it has readers, so the stale entry can go safely.
    logLine(foundation::LogLevel::Warning,
            QStringLiteral("the stored result of %1 is gone or unreadable; converting again").arg(item->filePath()));
    // Returning false makes loadThreed decide again; the Reader's destructor releases the key
    // after the entry is removed, so the next decision finds no entry and converts.
    item->setImport(nullptr);
    cacheLib_->removeCacheFileByID(item->fileKey());
    return false;
  }
  reader.release();
  sendEnd(*item, module, QString());
  return true;
}

void XVDocumentLoadManager::loadConverterFile(const std::shared_ptr<XVLoadItem>& item,
                                              const std::shared_ptr<ImportInterface>& module) {
  // The key is running now: nothing else writes or reads its output until the module ends.
  if (outputExists(item->savePath())) {
    logLine(foundation::LogLevel::Info, QStringLiteral("removing a leftover output at %1").arg(item->savePath()));
    removeOutput(item->savePath());
  }
  // The cache folder may have been removed while the application runs.
  XVBaseFunction::CheckDirectory(QFileInfo(item->savePath()).absolutePath());
  // The module holds the manager only weakly and reports back through the ImportProgressDelegate_*
  // methods.
  module->setDelegate(weak_from_this());
  module->setImportSourcePath(item->filePath());
  module->setImportOutPath(item->savePath());
  module->startImport();
  bool stopping;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
  }
  if (stopping) module->stopImport();  // the quit's stop may have come before the start
}

void XVDocumentLoadManager::startOrQueue(const std::shared_ptr<XVLoadItem>& item,
                                         const std::shared_ptr<ImportInterface>& module) {
  bool waits = false;
  // A PDF neither counts against the limit nor enters converting_, so its end frees no place.
  if (takesAPlace(item->filePath())) {
    std::lock_guard lock(mutex_);
    if (converting_.size() < conversionLimit_) {
      converting_.insert(module.get());
    } else {
      // announced starts false: the entry cannot be admitted until its requester has heard of the
      // start.
      waiting_.append(Waiting{item, module, false});
      waits = true;
    }
  }
  if (!waits) {
    loadConverterFile(item, module);
    return;
  }
  logLine(foundation::LogLevel::Info, QStringLiteral("%1 waits for a conversion to end").arg(item->filePath()));
  // The requester hears that its load has begun; the conversion may start only afterwards, so
  // that its own reports come later.
  sendStart(item);
  // A progress of 0 lets the requester show the queued load before any conversion report arrives.
  if (answers(item->delegate(), XVloadDocumentProgressDelegate::AnswersProgress)) {
    const auto d = item->delegate();
    XVGuardedRun(kCategory, QStringLiteral("telling a requester of the progress of %1").arg(item->filePath()),
                 [&] { d->XVLoad_progress(0.0, item->filePath()); });
  }
  QList<Waiting> admitted;
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    for (Waiting& w : waiting_) {
      // Only now may admitLocked take this entry, since its start has been sent.
      if (w.item == item) w.announced = true;
    }
    // The quit came while its requester heard of the start: it never starts.
    if (stopping_) refused = waiting_.removeIf([&](const Waiting& w) { return w.item == item; }) > 0;
    // A place may have freed while the start was being sent, so this entry can be admitted right
    // away.
    admitted = admitLocked();
  }
  // The refusal goes through ImportProgressDelegate_end, so requests that joined this module end
  // too and the key settles.
  if (refused) ImportProgressDelegate_end(false, module.get(), XVErrorText::loadFailed());
  startAdmitted(admitted);
}

QList<XVDocumentLoadManager::Waiting> XVDocumentLoadManager::admitLocked() {
  QList<Waiting> admitted;
  // Once stopping, nothing more is admitted.
  if (stopping_) return admitted;
  // In arrival order: one not yet announced to its requester holds back those after it.
  while (!waiting_.isEmpty() && waiting_.first().announced && converting_.size() < conversionLimit_) {
    // With a limit of 2, one running and waiting holding [A announced, B not], A is admitted and
    // the loop then stops at B.
    Waiting w = waiting_.takeFirst();
    converting_.insert(w.module.get());
    // The worker is counted under the lock, before startAdmitted starts its thread.
    ++workers_;
    admitted.append(std::move(w));
  }
  return admitted;
}

void XVDocumentLoadManager::startAdmitted(const QList<Waiting>& admitted) {
  for (const Waiting& w : admitted) {
    const bool started = foundation::WorkerThreads::start("load", [self = shared_from_this(), w] {
      XVGuardedRun(kCategory, QStringLiteral("converting %1").arg(w.item->filePath()),
                   [&] { self->loadConverterFile(w.item, w.module); });
      self->workerDone();
    }) != nullptr;
    if (started) continue;
    // When a thread does not start, the count is given back and the conversion ends as failed,
    // which also frees its place for the next one.
    workerDone();
    ImportProgressDelegate_end(false, w.module.get(), XVErrorText::loadFailed());
  }
}

// Gives a joined request a module of its own on the finished result; null when no module is made
// or the result does not open.
std::shared_ptr<ImportInterface> XVDocumentLoadManager::openStoredResult(const XVLoadItem& item,
                                                                         const QString& storedPath) {
  auto module = newModule(item.filePath());
  if (!module) return nullptr;
  module->setDelegate(weak_from_this());
  module->setImportSourcePath(item.filePath());
  module->setImportOutPath(item.savePath());
  return openResult(*module, storedPath) ? module : nullptr;
}

void XVDocumentLoadManager::sendStart(const std::shared_ptr<XVLoadItem>& item) {
  {
    std::lock_guard lock(mutex_);
    // The flag is read and set under the lock, so each item hears its start at most once, from the
    // queue or from the module's report.
    if (item->startSent_) return;
    item->startSent_ = true;
  }
  const auto d = item->delegate();
  if (!answers(d, XVloadDocumentProgressDelegate::AnswersStart)) return;
  XVGuardedRun(kCategory, QStringLiteral("telling a requester of the start of %1").arg(item->filePath()),
               [&] { d->XVLoad_Start(item->filePath()); });
}

void XVDocumentLoadManager::sendEnd(const XVLoadItem& item, std::shared_ptr<ImportInterface> import,
                                    const QString& errorInfo) {
  const auto d = item.delegate();
  if (!answers(d, XVloadDocumentProgressDelegate::AnswersEnd)) return;
  XVGuardedRun(kCategory, QStringLiteral("telling a requester of the end of %1").arg(item.filePath()),
               [&] { d->XVLoad_End(std::move(import), item.filePath(), errorInfo); });
}

void XVDocumentLoadManager::ImportProgressDelegate_start(ImportInterface* import) {
  // The start report reaches every item sharing the module; the list is copied under the lock and
  // the callbacks run without it.
  QList<std::shared_ptr<XVLoadItem>> items;
  {
    std::lock_guard lock(mutex_);
    items = itemArrayByImportLocked(import);
  }
  for (const auto& item : items) sendStart(item);
}

void XVDocumentLoadManager::ImportProgressDelegate_Progress(double percent, ImportInterface* import) {
  // itemArrayByImport copies the list under the lock, so the requesters' callbacks run unlocked.
  for (const auto& item : itemArrayByImport(import)) {
    const auto d = item->delegate();
    if (!answers(d, XVloadDocumentProgressDelegate::AnswersProgress)) continue;
    XVGuardedRun(kCategory, QStringLiteral("telling a requester of the progress of %1").arg(item->filePath()),
                 [&] { d->XVLoad_progress(percent, item->filePath()); });
  }
}

void XVDocumentLoadManager::ImportProgressDelegate_end(bool success, ImportInterface* import, const QString& reason) {
  // Every failure reaches its requesters with a reason.
  const bool unexplained = !success && reason.trimmed().isEmpty();
  const QString errorInfo = unexplained ? XVErrorText::loadFailed() : reason;
  QList<std::shared_ptr<XVLoadItem>> items;
  QList<Waiting> admitted;
  {
    std::lock_guard lock(mutex_);
    // Its place goes to the next waiting conversion at once.
    if (converting_.remove(import)) admitted = admitLocked();
    items = itemArrayByImportLocked(import);
    if (!items.isEmpty()) {
      // Once removed, new requests for the key no longer join this module.
      loadArray_.removeIf([import](const std::shared_ptr<XVLoadItem>& i) { return i->import_.get() == import; });
      // Until the result is recorded or removed, requests for the key wait rather than join or
      // start a second conversion.
      settling_.insert(items.first()->fileKey_);
    }
  }
  startAdmitted(admitted);
  if (items.isEmpty()) return;
  const auto owner = items.first();
  if (unexplained) logLine(foundation::LogLevel::Warning, QStringLiteral("the conversion of %1 failed without a reason").arg(owner->filePath()));
  const QString key = owner->fileKey();
  const QString savePath = owner->savePath();

  // The first request keeps the converting module; every other one gets a module of its own,
  // so that one view never sits in two tabs.
  sendEnd(*owner, owner->import(), success ? QString() : errorInfo);
  // On failure every other request gets the same reason; on success each that takes the end report
  // gets its own module on savePath, and the rest get nothing.
  for (qsizetype i = 1; i < items.size(); ++i) {
    const XVLoadItem& item = *items[i];
    if (!success) {
      sendEnd(item, nullptr, errorInfo);
    } else if (answers(item.delegate(), XVloadDocumentProgressDelegate::AnswersEnd)) {
      auto own = openStoredResult(item, savePath);
      sendEnd(item, own, own ? QString() : XVErrorText::loadFailed());
    }
  }

  // Only a success with output is recorded in the cache index; anything else is removed so the
  // next conversion starts clean.
  if (success && outputExists(savePath)) {
    if (!cacheLib_->addExistCacheFile(savePath, key)) {
      logLine(foundation::LogLevel::Warning, QStringLiteral("cannot record %1 in the cache index").arg(savePath));
    }
  } else {
    if (success) logLine(foundation::LogLevel::Warning, QStringLiteral("a conversion reported success without output at %1").arg(savePath));
    removeOutput(savePath);
  }

  std::lock_guard lock(mutex_);
  // settling is cleared last, after the index is recorded, so waiting deciders then find the cache
  // entry.
  settling_.remove(key);
  changed_.notify_all();
}

bool XVDocumentLoadManager::stopLoading(std::chrono::milliseconds timeout) {
  QList<std::shared_ptr<ImportInterface>> running;
  QList<Waiting> waiting;
  {
    std::lock_guard lock(mutex_);
    // From here on new loads and new conversions are refused.
    stopping_ = true;
    // One whose requester has not yet heard of its start ends once it has (startOrQueue()).
    for (qsizetype i = 0; i < waiting_.size();) {
      // Announced entries are taken out to be ended below; unannounced ones stay for startOrQueue
      // to end.
      if (waiting_[i].announced) waiting.append(waiting_.takeAt(i));
      else ++i;
    }
    for (const auto& item : loadArray_) {
      // Running modules are those of listed items that are not waiting, each taken once.
      const auto isItsModule = [&](const Waiting& w) { return w.module == item->import_; };
      const bool waits = std::any_of(waiting.begin(), waiting.end(), isItsModule) ||
                         std::any_of(waiting_.begin(), waiting_.end(), isItsModule);
      if (item->import_ && !waits && !running.contains(item->import_)) running.append(item->import_);
    }
  }
  // A waiting conversion never starts: its requests end here, once.
  for (const Waiting& w : waiting) ImportProgressDelegate_end(false, w.module.get(), XVErrorText::loadFailed());
  for (const auto& module : running) module->stopImport();
  // False when the timeout passes before every worker, item and settling key is gone.
  const bool done = waitUntilIdle(timeout);
  if (!done) logLine(foundation::LogLevel::Warning, QStringLiteral("quitting with loads still running"));
  return done;
}

bool XVDocumentLoadManager::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate form checks idleLocked again after every wakeup.
  return changed_.wait_for(lock, timeout, [this] { return idleLocked(); });
}
