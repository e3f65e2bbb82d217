/*
 * Keeps bookmarks on document pages and stores them as one JSON object in the user defaults.
 * XVBookmarkLib holds every XVBookmark in a hash keyed by identifier, plus an ordered list of
 * XVBookmarkGrop, one per document path. Each group holds only identifiers, newest first. Each
 * editing method of the library re-encodes the whole library and writes it at once.
 * XVBookmark::setName and XVBookmarkGrop::setRecentPageIndex post
 * XV_BOOK_MARK_LIB_SAVE_NOTIFICATION instead, and the shared library answers that by saving.
 * Loading runs the other way through the initWithCoder functions, which drop entries they cannot
 * read or resolve.
 */
#include "shell/XVBookmarkLib.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSettings>

#include "platform/foundation/log.h"
#include "core/XVBaseFunction.h"

namespace {

const QString kLibKey = QStringLiteral("BOOK_MARK_LIB_KEY");
// Stored data that could not be read is kept here rather than overwritten by the next save.
const QString kUnreadableLibKey = QStringLiteral("BOOK_MARK_LIB_KEY_unreadable");

// Keys inside one encoded bookmark; these and the group and library keys below are the names the
// stored JSON is read back by.
const QString kMarkIDKey = QStringLiteral("BOOKMARK_ID_KEY");
const QString kMarkFilePathKey = QStringLiteral("BOOKMARK_FILE_PATH_KEY");
const QString kMarkNameKey = QStringLiteral("BOOKMARK_NAME_KEY");
const QString kMarkPageIndexKey = QStringLiteral("BOOKMARK_PAGE_INDEX_KEY");

const QString kGropFilePathKey = QStringLiteral("GROP_FILE_PATH_KEY");
const QString kGropNameKey = QStringLiteral("GROP_NAME_KEY");
const QString kGropMarkArrayKey = QStringLiteral("GROP_MARK_ARRAY_KEY");
const QString kGropRecentPageIndexKey = QStringLiteral("GROP_RENCT_PAGEINDEX_KEY");

const QString kLibMarkDicKey = QStringLiteral("BOOK_MARK_LIB_MARK_DIC_KEY");
const QString kLibGropArrayKey = QStringLiteral("BOOK_MARK_LIB_GROP_ARRAY_KEY");

void logWarning(const QString& message) {
  foundation::log(foundation::LogLevel::Warning, "bookmarks", message.toStdString());
}

void postSave() { foundation::NotificationCenter::defaultCenter().post(XV_BOOK_MARK_LIB_SAVE_NOTIFICATION); }

// Trailing slashes are chopped first, except a lone "/", so "/docs/a.pdf/" gives "a.pdf" rather
// than an empty last section.
QString lastPathComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p.section(QLatin1Char('/'), -1);
}

// Reads what is stored under "BOOK_MARK_LIB_KEY"; null when nothing readable is there (what
// is there but unreadable is set aside first).
std::shared_ptr<XVBookmarkLib> loadFromUserDefaults() {
  auto settings = XVBaseFunction::userDefaults();
  const QVariant stored = settings->value(kLibKey);
  if (!stored.isValid()) return nullptr;
  // Accepts bytes as well as a string; saveToUserDefault writes a string.
  const QByteArray bytes = stored.typeId() == QMetaType::QByteArray ? stored.toByteArray()
                                                                     : stored.toString().toUtf8();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  std::shared_ptr<XVBookmarkLib> lib;
  // A parse error, a document that is not an object, or a library that initWithCoder refuses all
  // leave lib null.
  if (error.error == QJsonParseError::NoError && doc.isObject()) lib = XVBookmarkLib::initWithCoder(doc.object());
  if (!lib) {
    logWarning(QStringLiteral("the stored bookmark library cannot be read; it is kept under %1 and an empty "
                              "library is used")
                   .arg(kUnreadableLibKey));
    // Copied aside and then removed, so the next save starts from an empty library without
    // overwriting the unreadable data.
    settings->setValue(kUnreadableLibKey, stored);
    settings->remove(kLibKey);
  }
  return lib;
}

}  // namespace

// XVBookmark

XVBookmark::XVBookmark() : ID_(newID()) {}

std::shared_ptr<XVBookmark> XVBookmark::bookmark() { return std::make_shared<XVBookmark>(); }

QString XVBookmark::newID() {
  // The identifier is "bookmark_" followed by whatever GetCurID answers; addBookmark handles a
  // clash with a stored identifier.
  return QStringLiteral("%1_%2").arg(QStringLiteral("bookmark"), XVBaseFunction::GetCurID());
}

void XVBookmark::setName(const QString& name) {
  name_ = name;
  // Every rename posts a save request, even for a bookmark held by no library; the shared library
  // then rewrites everything.
  postSave();
}

QJsonObject XVBookmark::encodeWithCoder() const {
  return QJsonObject{{kMarkIDKey, ID_},
                     {kMarkFilePathKey, filePath_},
                     {kMarkNameKey, name_},
                     {kMarkPageIndexKey, pageIndex_}};
}

std::shared_ptr<XVBookmark> XVBookmark::initWithCoder(const QJsonObject& coder) {
  const QString id = coder.value(kMarkIDKey).toString();
  if (id.isEmpty()) return nullptr;
  // The Decoded constructor skips newID, so decoding does not generate an identifier it would
  // overwrite at once.
  auto mark = std::shared_ptr<XVBookmark>(new XVBookmark(Decoded{}));
  mark->ID_ = id;
  mark->filePath_ = coder.value(kMarkFilePathKey).toString();
  // Set directly: decoding is not a change to save.
  mark->name_ = coder.value(kMarkNameKey).toString();
  // A missing or non-numeric value decodes as 0.
  mark->pageIndex_ = coder.value(kMarkPageIndexKey).toInteger();
  return mark;
}

// XVBookmarkGrop

XVBookmarkGrop::XVBookmarkGrop(const QString& path) : filePath_(path) {
  // An empty path leaves the name empty; XVBookmarkGrop::initWithCoder relies on this and sets the
  // stored name itself.
  if (!path.isEmpty()) name_ = lastPathComponent(path);
}

void XVBookmarkGrop::setRecentPageIndex(qint64 recentPageIndex) {
  recentPageIndex_ = recentPageIndex;
  postSave();
}

void XVBookmarkGrop::addBookmarkID(const QString& ID) {
  if (ID.isEmpty()) return;
  // Prepending keeps the newest first; duplicates are not checked here, because the library
  // removes the ID from every group before adding it.
  marks_.prepend(ID);
}

void XVBookmarkGrop::removeBookmarkID(const QString& ID) { marks_.removeAll(ID); }

void XVBookmarkGrop::removeBookmarkIDByIndex(qsizetype index) {
  if (index < 0 || index >= marks_.size()) return;
  marks_.removeAt(index);
}

QString XVBookmarkGrop::bookmarkIDByIndex(qsizetype index) const {
  if (index < 0 || index >= marks_.size()) return QString();
  return marks_.at(index);
}

QJsonObject XVBookmarkGrop::encodeWithCoder() const {
  return QJsonObject{{kGropFilePathKey, filePath_},
                     {kGropNameKey, name_},
                     {kGropMarkArrayKey, QJsonArray::fromStringList(marks_)},
                     {kGropRecentPageIndexKey, recentPageIndex_}};
}

std::shared_ptr<XVBookmarkGrop> XVBookmarkGrop::initWithCoder(const QJsonObject& coder) {
  // Built with an empty path so no name is derived; every field comes from the stored object.
  auto grop = std::make_shared<XVBookmarkGrop>(QString());
  grop->filePath_ = coder.value(kGropFilePathKey).toString();
  grop->name_ = coder.value(kGropNameKey).toString();
  for (const QJsonValue& v : coder.value(kGropMarkArrayKey).toArray()) {
    // Non-string and empty entries are dropped here; identifiers of unknown bookmarks are filtered
    // later by XVBookmarkLib::initWithCoder.
    if (v.isString() && !v.toString().isEmpty()) grop->marks_.append(v.toString());
  }
  grop->recentPageIndex_ = coder.value(kGropRecentPageIndexKey).toInteger();
  return grop;
}

// XVBookmarkLib

std::shared_ptr<XVBookmarkLib> XVBookmarkLib::ShareBookmarkLib() {
  // The factory runs only when nothing is registered under the name yet; a stored library that
  // cannot be read yields an empty one.
  return XVBaseFunction::sharedObject<XVBookmarkLib>(QStringLiteral("XVBookmarkLib"), [] {
    std::shared_ptr<XVBookmarkLib> lib = loadFromUserDefaults();
    if (!lib) lib = std::make_shared<XVBookmarkLib>();
    XVBookmarkLib* raw = lib.get();
    // The observer captures a raw pointer, not a shared_ptr, so the subscription does not keep the
    // library alive; the destructor resets the token before its final sync.
    lib->saveObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        XV_BOOK_MARK_LIB_SAVE_NOTIFICATION, [raw](const foundation::Notification&) { raw->saveNotification(); });
    return lib;
  });
}

XVBookmarkLib::~XVBookmarkLib() {
  saveObserver_.reset();
  XVBaseFunction::userDefaults()->sync();
}

void XVBookmarkLib::saveToUserDefault() {
  // Compact JSON stored as a QString, a form loadFromUserDefaults accepts.
  const QByteArray json = QJsonDocument(encodeWithCoder()).toJson(QJsonDocument::Compact);
  auto settings = XVBaseFunction::userDefaults();
  settings->setValue(kLibKey, QString::fromUtf8(json));
  settings->sync();
  // A failed write is only logged; the library in memory stays as it is.
  if (settings->status() != QSettings::NoError) {
    logWarning(QStringLiteral("the bookmark library could not be written to %1").arg(settings->fileName()));
  }
}

std::shared_ptr<XVBookmarkGrop> XVBookmarkLib::addGrop(const QString& path) {
  if (path.isEmpty()) return nullptr;
  // There is no check for an existing group with this path; addBookmark calls this only after
  // gropByFilePath found none.
  auto grop = XVBookmarkGrop::initWithPath(path);
  grops_.append(grop);
  saveToUserDefault();
  return grop;
}

std::shared_ptr<XVBookmarkGrop> XVBookmarkLib::gropAtIndex(qsizetype index) const {
  if (index < 0 || index >= grops_.size()) return nullptr;
  return grops_.at(index);
}

std::shared_ptr<XVBookmarkGrop> XVBookmarkLib::gropByFilePath(const QString& path) const {
  if (path.isEmpty()) return nullptr;
  for (const auto& grop : grops_) {
    if (grop->filePath() == path) return grop;
  }
  return nullptr;
}

void XVBookmarkLib::removeGropByIndex(qsizetype index) {
  if (index < 0 || index >= grops_.size()) return;
  // Only the group goes; the bookmarks it listed stay in marks_.
  grops_.removeAt(index);
  saveToUserDefault();
}

void XVBookmarkLib::removeGropByFilePath(const QString& path) {
  const auto grop = gropByFilePath(path);
  if (!grop) return;
  // A copy: removing a bookmark edits the group's own list.
  const QStringList ids = grop->bookmarkIDArray();
  for (const QString& id : ids) {
    grop->removeBookmarkID(id);
    marks_.remove(id);
  }
  // removeOne compares shared_ptrs, so it removes this very group, the first one with that path.
  grops_.removeOne(grop);
  saveToUserDefault();
}

void XVBookmarkLib::addBookmark(const std::shared_ptr<XVBookmark>& bookmark, const QString& path) {
  if (!bookmark) return;
  // Identifiers are unique within one run only; never let a new bookmark replace a stored one.
  for (auto held = marks_.constFind(bookmark->ID_); held != marks_.constEnd() && held.value() != bookmark;
       held = marks_.constFind(bookmark->ID_)) {
    bookmark->ID_ = XVBookmark::newID();
  }
  auto grop = gropByFilePath(path);
  // For an empty path no group can be made, and the bookmark is then stored without being listed
  // in any group.
  if (!grop) grop = addGrop(path);
  if (grop) {
    // Adding again moves it to the front of this group, from whichever listed it.
    for (const auto& g : grops_) g->removeBookmarkID(bookmark->ID_);
    grop->addBookmarkID(bookmark->ID_);
  }
  // insert replaces an entry under the same identifier, and after the loop above that entry can
  // only be this bookmark.
  marks_.insert(bookmark->ID_, bookmark);
  saveToUserDefault();
}

void XVBookmarkLib::removeBookmark(const std::shared_ptr<XVBookmark>& bookmark) {
  if (!bookmark) return;
  // Stored data may list it under another document's group: it leaves whichever lists it.
  for (const auto& grop : grops_) grop->removeBookmarkID(bookmark->ID());
  marks_.remove(bookmark->ID());
  saveToUserDefault();
}

void XVBookmarkLib::clearBookmarkByGrop(const std::shared_ptr<XVBookmarkGrop>& grop) {
  if (!grop) return;
  // Iterates the group's own list, which is untouched here; the list is emptied only afterwards.
  for (const QString& id : grop->bookmarkIDArray()) marks_.remove(id);
  grop->clearBookmarks();
  saveToUserDefault();
}

std::shared_ptr<XVBookmark> XVBookmarkLib::bookmarkByID(const QString& ID) const {
  if (ID.isEmpty()) return nullptr;
  return marks_.value(ID);
}

qsizetype XVBookmarkLib::gropNonEmptyCount() const {
  qsizetype n = 0;
  for (const auto& grop : grops_) {
    if (grop->bookmarkCount() > 0) ++n;
  }
  return n;
}

std::shared_ptr<XVBookmarkGrop> XVBookmarkLib::gropNonEmptyAtIndex(qsizetype index) const {
  if (index < 0) return nullptr;
  for (const auto& grop : grops_) {
    // Empty groups are skipped before the decrement. With counts 2, 0, 1 and index 1, the first
    // group brings index to 0, the second is skipped, and the third matches and is answered.
    if (grop->bookmarkCount() > 0 && index-- == 0) return grop;
  }
  return nullptr;
}

QJsonObject XVBookmarkLib::encodeWithCoder() const {
  QJsonObject marks;
  // Bookmarks are keyed by identifier in the JSON object; initWithCoder keys them again by the
  // identifier inside each entry.
  for (auto it = marks_.constBegin(); it != marks_.constEnd(); ++it) marks.insert(it.key(), it.value()->encodeWithCoder());
  QJsonArray grops;
  for (const auto& grop : grops_) grops.append(grop->encodeWithCoder());
  return QJsonObject{{kLibMarkDicKey, marks}, {kLibGropArrayKey, grops}};
}

std::shared_ptr<XVBookmarkLib> XVBookmarkLib::initWithCoder(const QJsonObject& coder) {
  const QJsonValue marksValue = coder.value(kLibMarkDicKey);
  const QJsonValue gropsValue = coder.value(kLibGropArrayKey);
  // Both parts must have the right JSON type; otherwise the caller sets the stored data aside.
  if (!marksValue.isObject() || !gropsValue.isArray()) return nullptr;

  auto lib = std::make_shared<XVBookmarkLib>();
  const QJsonObject marks = marksValue.toObject();
  for (auto it = marks.constBegin(); it != marks.constEnd(); ++it) {
    auto mark = it.value().isObject() ? XVBookmark::initWithCoder(it.value().toObject()) : nullptr;
    // One unreadable entry is logged and skipped, and the rest of the library still loads.
    if (!mark) {
      logWarning(QStringLiteral("a stored bookmark under %1 cannot be read and is left out").arg(it.key()));
      continue;
    }
    lib->marks_.insert(mark->ID(), mark);  // keyed by the bookmark's own identifier
  }
  // Keep only identifiers of stored bookmarks, each in the first group that lists it.
  QSet<QString> seen;
  for (const QJsonValue& v : gropsValue.toArray()) {
    if (!v.isObject()) continue;
    auto grop = XVBookmarkGrop::initWithCoder(v.toObject());
    QStringList kept;
    // With group A listing x, y and group B listing y, z, where z is not stored, A keeps x, y and
    // B ends up empty.
    for (const QString& id : grop->marks_) {
      if (lib->marks_.contains(id) && !seen.contains(id)) {
        seen.insert(id);
        kept.append(id);
      }
    }
    grop->marks_ = kept;
    // A group emptied by this filter is still kept.
    lib->grops_.append(grop);
  }
  return lib;
}

std::shared_ptr<XVBookmark> XVBookmarkLib::addBookmarkNamed(const QString& name, const QString& filePath,
                                                              qint64 pageIndex) {
  // Both checks come before a bookmark is made, so a refused call generates no identifier.
  if (name.isEmpty() || filePath.isEmpty()) return nullptr;
  auto mark = XVBookmark::bookmark();
  mark->name_ = name;  // saved by addBookmark below
  mark->pageIndex_ = pageIndex;
  mark->filePath_ = filePath;
  addBookmark(mark, filePath);
  return mark;
}

QString XVBookmarkDefaultName(const QString& filePath, qint64 currentNumberPage) {
  QString name = lastPathComponent(filePath);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // dot > 0 keeps a leading dot, so ".notes" at page index 0 gives ".notes_1".
  if (dot > 0) name.truncate(dot);
  // The page index is zero-based, so index 0 becomes "_1".
  return QStringLiteral("%1_%2").arg(name).arg(currentNumberPage + 1);
}
