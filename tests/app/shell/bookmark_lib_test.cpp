/*
 * Tests the persistent bookmark library, in which bookmarks sit in one group per document, newest
 * first, and every change is written at once as one JSON text under a single user-defaults key. A
 * global environment points the XDG config, cache and data folders at a temporary directory for
 * the whole run. Each test fixes the clock so that bookmark identifiers can be predicted, and
 * clears the defaults before and after it runs. restart() drops the shared objects so that the
 * next ShareBookmarkLib call decodes the stored text again. That is how the tests check
 * persistence, the decoding of damaged data and the setting aside of unreadable text.
 */
#include "shell/XVBookmarkLib.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <cstdlib>
#include <memory>

#include "platform/foundation/log.h"
#include "core/XVBaseFunction.h"
#include "support/temp_dir.h"

namespace {

// The user defaults live in a private folder for the whole run (QSettings reads the location
// once per process).
class ConfigHome : public ::testing::Environment {
 public:
  // Runs once before any test, so every QSettings use in the run sees these folders; each variable
  // points at a subfolder of the temporary directory named after the variable itself.
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>();
    // The final argument 1 overwrites any value already in the environment, so a developer's own
    // folders are never touched.
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      ::setenv(var, (dir_->path() / var).c_str(), 1);
    }
  }
  // Resetting the pointer deletes the temporary directory, which happens only after every test has
  // finished.
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
};
// The returned pointer is unused; the call registers the environment with gtest, which owns and
// deletes it.
[[maybe_unused]] auto* const configHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

// The default key is the library's own; passing another key reads side entries such as the
// set-aside copy of unreadable text.
QString storedText(const QString& key = "BOOK_MARK_LIB_KEY") { return XVBaseFunction::userDefaults()->value(key).toString(); }

// Text that is not a JSON object yields an empty object, so lookups on it fail an expectation
// instead of crashing.
QJsonObject stored() { return QJsonDocument::fromJson(storedText().toUtf8()).object(); }

// Seeds the library's key directly, bypassing the library, so the next ShareBookmarkLib decodes
// exactly this text.
void store(const QString& text) { XVBaseFunction::userDefaults()->setValue("BOOK_MARK_LIB_KEY", text); }

class BookmarkLib : public ::testing::Test {
 protected:
  // Fixes the clock first so that identifiers made in the test are known, then clears the defaults
  // so that no earlier test's library is decoded.
  void SetUp() override {
    XVBaseFunction::setClockForTesting([] { return QDateTime(QDate(2016, 12, 31), QTime(12, 59, 59)); });
    XVBaseFunction::userDefaults()->clear();
  }
  // Releases the shared library before clearing, so that the next test builds a new one from empty
  // defaults; the null clock removes the override.
  void TearDown() override {
    XVBaseFunction::releaseAppEndObjects();
    XVBaseFunction::userDefaults()->clear();
    XVBaseFunction::setClockForTesting(nullptr);
  }
  // What the next run of the application sees.
  static std::shared_ptr<XVBookmarkLib> restart() {
    // With the shared objects gone, ShareBookmarkLib has to build the library again from the
    // stored text, as a new process would.
    XVBaseFunction::releaseAppEndObjects();
    return XVBookmarkLib::ShareBookmarkLib();
  }
  // Creates a bookmark with a new identifier from the fixed clock; it belongs to no library until
  // it is passed to addBookmark.
  static std::shared_ptr<XVBookmark> mark(const QString& path, const QString& name, qint64 page = 0) {
    auto m = XVBookmark::bookmark();
    m->setFilePath(path);
    m->setName(name);
    m->setPageIndex(page);
    return m;
  }
};

// Two bookmarks made within the same clock second differ only in the trailing four-digit sequence;
// the length 27 is the 9 characters of "bookmark_" plus 14 timestamp digits plus 4 sequence
// digits.
TEST_F(BookmarkLib, IdentifiersWithinOneSecondDifferInTheirSequence) {
  const auto a = XVBookmark::bookmark();
  const auto b = XVBookmark::bookmark();
  EXPECT_EQ(a->ID(), "bookmark_201612311259590000");
  EXPECT_EQ(b->ID(), "bookmark_201612311259590001");
  EXPECT_EQ(a->ID().size(), 27);
}

TEST_F(BookmarkLib, BookmarksOfOneDocumentShareAGroupNewestFirst) {
  auto lib = XVBookmarkLib::ShareBookmarkLib();
  const auto first = mark("/docs/a.pdf", "one");
  const auto second = mark("/docs/a.pdf", "two");
  const auto other = mark("/docs/b.pdf", "three");
  lib->addBookmark(first, "/docs/a.pdf");
  lib->addBookmark(second, "/docs/a.pdf");
  lib->addBookmark(other, "/docs/b.pdf");

  // The two paths give two groups; the a.pdf group was created first, so it sits at index 0.
  ASSERT_EQ(lib->gropCount(), 2);
  const auto grop = lib->gropByFilePath("/docs/a.pdf");
  ASSERT_TRUE(grop);
  EXPECT_EQ(grop, lib->gropAtIndex(0));
  EXPECT_EQ(grop->name(), "a.pdf");
  // second was added after first, so it comes first in the group, and the group's name is the last
  // path component.
  EXPECT_EQ(grop->bookmarkIDArray(), QStringList({second->ID(), first->ID()}));
  EXPECT_EQ(lib->bookmarkByID(first->ID()), first);
  EXPECT_EQ(lib->gropAtIndex(1)->bookmarkIDArray(), QStringList({other->ID()}));

  // Adding the same bookmark again moves it to the front, listed once.
  lib->addBookmark(first, "/docs/a.pdf");
  // Adding an identifier already in the group moves it to the front instead of listing it twice.
  EXPECT_EQ(grop->bookmarkIDArray(), QStringList({first->ID(), second->ID()}));

  // Every change is in the user defaults at once.
  const QJsonObject s = stored();
  // Three dictionary entries, because re-adding first replaced nothing, and two groups.
  EXPECT_EQ(s["BOOK_MARK_LIB_MARK_DIC_KEY"].toObject().size(), 3);
  EXPECT_EQ(s["BOOK_MARK_LIB_GROP_ARRAY_KEY"].toArray().size(), 2);
}

// Removing a group's last bookmark leaves the group in place but empty: gropCount still counts it,
// while gropNonEmptyCount and gropNonEmptyAtIndex skip it.
TEST_F(BookmarkLib, EmptiedGroupStaysAndIsReused) {
  auto lib = XVBookmarkLib::ShareBookmarkLib();
  const auto a = mark("/a.pdf", "a");
  const auto b = mark("/b.pdf", "b");
  const auto c = mark("/c.pdf", "c");
  lib->addBookmark(a, "/a.pdf");
  lib->addBookmark(b, "/b.pdf");
  lib->addBookmark(c, "/c.pdf");

  lib->removeBookmark(b);
  EXPECT_FALSE(lib->bookmarkByID(b->ID()));
  EXPECT_EQ(lib->gropCount(), 3);
  EXPECT_EQ(lib->gropNonEmptyCount(), 2);
  // The empty b group at index 1 is skipped, so the c group becomes non-empty index 1.
  EXPECT_EQ(lib->gropNonEmptyAtIndex(0)->filePath(), "/a.pdf");
  EXPECT_EQ(lib->gropNonEmptyAtIndex(1)->filePath(), "/c.pdf");
  // Indexes past the non-empty count or below zero give null instead of failing.
  EXPECT_FALSE(lib->gropNonEmptyAtIndex(2));
  EXPECT_FALSE(lib->gropNonEmptyAtIndex(-1));
  const auto emptied = lib->gropByFilePath("/b.pdf");
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->bookmarkCount(), 0);

  const auto again = mark("/b.pdf", "again");
  lib->addBookmark(again, "/b.pdf");
  EXPECT_EQ(lib->gropCount(), 3);
  // Adding to the emptied path reuses the same group object, keeping its place in the group order.
  EXPECT_EQ(lib->gropByFilePath("/b.pdf"), emptied);
  EXPECT_EQ(emptied->bookmarkIDArray(), QStringList({again->ID()}));
  EXPECT_EQ(lib->gropNonEmptyCount(), 3);

  // clearBookmarkByGrop also keeps the group.
  lib->clearBookmarkByGrop(emptied);
  EXPECT_EQ(lib->gropByFilePath("/b.pdf"), emptied);
  EXPECT_FALSE(lib->bookmarkByID(again->ID()));
  EXPECT_EQ(lib->gropNonEmptyCount(), 2);
}

TEST_F(BookmarkLib, RemovingAGroupRemovesEveryOneOfItsBookmarks) {
  auto lib = XVBookmarkLib::ShareBookmarkLib();
  QList<std::shared_ptr<XVBookmark>> marks;
  for (int i = 0; i < 5; ++i) {
    marks.append(mark("/a.pdf", QString::number(i)));
    lib->addBookmark(marks.last(), "/a.pdf");
  }
  const auto keep = mark("/b.pdf", "keep");
  lib->addBookmark(keep, "/b.pdf");

  // Removing a group deletes all five of its bookmarks from the dictionary as well, and leaves
  // other groups alone.
  lib->removeGropByFilePath("/a.pdf");
  EXPECT_FALSE(lib->gropByFilePath("/a.pdf"));
  for (const auto& m : marks) EXPECT_FALSE(lib->bookmarkByID(m->ID())) << m->name().toStdString();
  EXPECT_EQ(lib->bookmarkByID(keep->ID()), keep);
  // After a restart only the b group remains, which shows the removal was stored and not only held
  // in memory.
  EXPECT_EQ(restart()->gropCount(), 1);
}

TEST_F(BookmarkLib, LibraryLivesAcrossARestart) {
  {
    auto lib = XVBookmarkLib::ShareBookmarkLib();
    lib->addBookmark(mark("/docs/Report.pdf", "intro", 0), "/docs/Report.pdf");
    lib->addBookmark(mark("/docs/Report.pdf", "results", 41), "/docs/Report.pdf");
    const auto gone = mark("/docs/old.pdf", "gone");
    lib->addBookmark(gone, "/docs/old.pdf");
    lib->removeBookmark(gone);
  }
  auto lib = restart();
  ASSERT_EQ(lib->gropCount(), 2);
  const auto grop = lib->gropAtIndex(0);
  EXPECT_EQ(grop->filePath(), "/docs/Report.pdf");
  EXPECT_EQ(grop->name(), "Report.pdf");
  ASSERT_EQ(grop->bookmarkCount(), 2);
  // Index 0 is the newest bookmark, "results", added second with page 41.
  const auto newest = lib->bookmarkByID(grop->bookmarkIDByIndex(0));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->name(), "results");
  EXPECT_EQ(newest->pageIndex(), 41);
  EXPECT_EQ(newest->filePath(), "/docs/Report.pdf");
  EXPECT_EQ(lib->bookmarkByID(grop->bookmarkIDByIndex(1))->name(), "intro");
  // The group that lost its only bookmark still comes back after the restart, empty.
  EXPECT_EQ(lib->gropAtIndex(1)->filePath(), "/docs/old.pdf");
  EXPECT_EQ(lib->gropAtIndex(1)->bookmarkCount(), 0);
}

// Setters on a bookmark and on a group write to the defaults immediately, without any call on the
// library.
TEST_F(BookmarkLib, RenamesAndRecentPageArePersistedAtOnce) {
  auto lib = XVBookmarkLib::ShareBookmarkLib();
  const auto m = mark("/a.pdf", "before");
  lib->addBookmark(m, "/a.pdf");

  m->setName("after");
  // Bookmarks are stored in the dictionary under their own identifiers.
  EXPECT_EQ(stored()["BOOK_MARK_LIB_MARK_DIC_KEY"].toObject()[m->ID()].toObject()["BOOKMARK_NAME_KEY"].toString(),
            "after");
  lib->gropByFilePath("/a.pdf")->setRecentPageIndex(7);
  EXPECT_EQ(stored()["BOOK_MARK_LIB_GROP_ARRAY_KEY"].toArray()[0].toObject()["GROP_RENCT_PAGEINDEX_KEY"].toInteger(), 7);

  auto next = restart();
  EXPECT_EQ(next->bookmarkByID(m->ID())->name(), "after");
  // The restarted library reads both the new name and the group's recent page index back.
  EXPECT_EQ(next->gropAtIndex(0)->recentPageIndex(), 7);
}

// Identifiers can repeat across runs, because the sequence starts again; adding a bookmark whose
// identifier is already stored must give it a new identifier instead of overwriting the stored
// bookmark.
TEST_F(BookmarkLib, NewBookmarkNeverReplacesAStoredOne) {
  const auto old = mark("/a.pdf", "stored");
  XVBookmarkLib::ShareBookmarkLib()->addBookmark(old, "/a.pdf");
  auto lib = restart();
  // The next run starts its identifiers again within the same second.
  XVBaseFunction::setClockForTesting([] { return QDateTime(QDate(2016, 12, 31), QTime(12, 59, 59)); });
  const auto fresh = mark("/a.pdf", "fresh");
  // The collision has to happen for the test to mean anything, so it is asserted before the add.
  ASSERT_EQ(fresh->ID(), old->ID());

  lib->addBookmark(fresh, "/a.pdf");
  // addBookmark changed fresh's identifier to a new one of the same 27-character shape.
  EXPECT_NE(fresh->ID(), old->ID());
  EXPECT_EQ(fresh->ID().size(), 27);
  EXPECT_EQ(lib->bookmarkByID(old->ID())->name(), "stored");
  EXPECT_EQ(lib->bookmarkByID(fresh->ID()), fresh);
  // Both bookmarks are listed, the new one first, and the stored one keeps its name.
  EXPECT_EQ(lib->gropByFilePath("/a.pdf")->bookmarkIDArray(), QStringList({fresh->ID(), old->ID()}));
  EXPECT_EQ(restart()->gropAtIndex(0)->bookmarkCount(), 2);
}

// Traces the group's list bookmark_9, bookmark_2, bookmark_3, bookmark_1, bookmark_2, bookmark_4,
// 5: bookmark_9 has no entry, bookmark_2 is found through its own identifier field, bookmark_3
// lacks an identifier, bookmark_1 is kept, the second bookmark_2 is a duplicate, bookmark_4 is not
// an object and 5 is not a string, leaving bookmark_2 then bookmark_1.
TEST_F(BookmarkLib, DecodingDropsIdentifiersWithoutABookmark) {
  const auto b = [](const char* id, const char* name) {
    return QJsonObject{{"BOOKMARK_ID_KEY", id}, {"BOOKMARK_FILE_PATH_KEY", "/a.pdf"}, {"BOOKMARK_NAME_KEY", name},
                       {"BOOKMARK_PAGE_INDEX_KEY", 3}};
  };
  const QJsonObject lib{
      {"BOOK_MARK_LIB_MARK_DIC_KEY",
       QJsonObject{{"bookmark_1", b("bookmark_1", "one")},
                   // Filed under a key that is not its identifier: found by its identifier.
                   {"misfiled", b("bookmark_2", "two")},
                   {"bookmark_3", QJsonObject{{"BOOKMARK_NAME_KEY", "no id"}}},
                   {"bookmark_4", "not an object"}}},
      {"BOOK_MARK_LIB_GROP_ARRAY_KEY",
       QJsonArray{QJsonObject{{"GROP_FILE_PATH_KEY", "/a.pdf"},
                              {"GROP_NAME_KEY", "a.pdf"},
                              {"GROP_MARK_ARRAY_KEY",
                               QJsonArray{"bookmark_9", "bookmark_2", "bookmark_3", "bookmark_1", "bookmark_2",
                                          "bookmark_4", 5}}}}}};
  store(QString::fromUtf8(QJsonDocument(lib).toJson()));

  // Capture starts before decoding, so the warning that names the dropped bookmark_3 is recorded.
  foundation::ScopedLogCapture log;
  auto decoded = XVBookmarkLib::ShareBookmarkLib();
  const auto grop = decoded->gropByFilePath("/a.pdf");
  ASSERT_TRUE(grop);
  EXPECT_EQ(grop->bookmarkIDArray(), QStringList({"bookmark_2", "bookmark_1"}));
  EXPECT_EQ(decoded->bookmarkByID("bookmark_2")->name(), "two");
  EXPECT_EQ(decoded->bookmarkByID("bookmark_1")->pageIndex(), 3);
  // Every identifier left in a non-empty group resolves to a bookmark.
  for (int i = 0; i < decoded->gropNonEmptyCount(); ++i) {
    const auto g = decoded->gropNonEmptyAtIndex(i);
    for (int j = 0; j < g->bookmarkCount(); ++j) EXPECT_TRUE(decoded->bookmarkByID(g->bookmarkIDByIndex(j)));
  }
  EXPECT_TRUE(log.contains("bookmark_3"));
}

// Decoding keeps bookmark_1 in the first /a.pdf group only, and the second /a.pdf group comes out
// empty. bookmark_2 stays listed under /c.pdf even though its own path is /b.pdf, which is why the
// non-empty count is 2. Removing by identifier must clear a listing in any group.
TEST_F(BookmarkLib, AStoredBookmarkListedTwiceOrUnderAnotherDocumentLeavesNoListingWhenRemoved) {
  const auto b = [](const char* id, const char* path) {
    return QJsonObject{{"BOOKMARK_ID_KEY", id}, {"BOOKMARK_FILE_PATH_KEY", path}, {"BOOKMARK_NAME_KEY", id}};
  };
  const auto g = [](const char* path, QJsonArray ids) {
    return QJsonObject{{"GROP_FILE_PATH_KEY", path}, {"GROP_MARK_ARRAY_KEY", ids}};
  };
  // A second group of the same document, and a bookmark of /b.pdf listed under /c.pdf.
  store(QString::fromUtf8(QJsonDocument(QJsonObject{
      {"BOOK_MARK_LIB_MARK_DIC_KEY", QJsonObject{{"bookmark_1", b("bookmark_1", "/a.pdf")}, {"bookmark_2", b("bookmark_2", "/b.pdf")}}},
      {"BOOK_MARK_LIB_GROP_ARRAY_KEY",
       QJsonArray{g("/a.pdf", {"bookmark_1"}), g("/a.pdf", {"bookmark_1"}), g("/c.pdf", {"bookmark_2"})}}}).toJson()));

  auto lib = XVBookmarkLib::ShareBookmarkLib();
  EXPECT_EQ(lib->gropAtIndex(0)->bookmarkIDArray(), QStringList({"bookmark_1"}));
  EXPECT_EQ(lib->gropAtIndex(1)->bookmarkCount(), 0);
  EXPECT_EQ(lib->gropNonEmptyCount(), 2);
  lib->removeBookmarkByID("bookmark_1");
  lib->removeBookmarkByID("bookmark_2");
  EXPECT_EQ(lib->gropNonEmptyCount(), 0);
  // The emptied groups are also what was stored.
  EXPECT_EQ(restart()->gropNonEmptyCount(), 0);

  // Added again under its own document, a bookmark leaves the group that listed it.
  lib = restart();
  const auto moved = mark("/d.pdf", "moved");
  // The bookmark is listed under /c.pdf first; adding it under /d.pdf moves it, and /c.pdf is left
  // empty.
  lib->addBookmark(moved, "/c.pdf");
  lib->addBookmark(moved, "/d.pdf");
  EXPECT_EQ(lib->gropByFilePath("/c.pdf")->bookmarkCount(), 0);
  EXPECT_EQ(lib->gropByFilePath("/d.pdf")->bookmarkIDArray(), QStringList({moved->ID()}));
}

// The four texts are not JSON, a JSON array, a dictionary that is not an object, and an object
// without the dictionary key. Each gives an empty library and a log line. By the time the first
// change is stored, the original text has been copied under the "_unreadable" key and the new
// library has replaced it.
TEST_F(BookmarkLib, UnreadableStoredDataIsSetAsideAndAnEmptyLibraryUsed) {
  const char* cases[] = {"not json at all", "[1, 2]", R"({"BOOK_MARK_LIB_MARK_DIC_KEY": 3})",
                         R"({"BOOK_MARK_LIB_GROP_ARRAY_KEY": []})"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Each case starts from a released library and empty defaults, so the previous case's stored
    // library is not decoded.
    XVBaseFunction::releaseAppEndObjects();
    XVBaseFunction::userDefaults()->clear();
    store(text);
    foundation::ScopedLogCapture log;
    auto lib = XVBookmarkLib::ShareBookmarkLib();
    EXPECT_EQ(lib->gropCount(), 0);
    EXPECT_TRUE(log.contains("cannot be read"));
    lib->addBookmark(mark("/a.pdf", "new"), "/a.pdf");
    EXPECT_EQ(storedText("BOOK_MARK_LIB_KEY_unreadable"), text);
    // The library written after the unreadable text decodes normally, with one group.
    EXPECT_EQ(restart()->gropCount(), 1);
  }
}

// Uses a library made directly, not the shared one: an empty path, a null bookmark or group, and
// index 0 of no groups all change nothing.
TEST_F(BookmarkLib, AbsentArgumentsAndOutOfRangeIndexesAreIgnored) {
  XVBookmarkLib lib;
  EXPECT_FALSE(lib.addGrop(""));
  EXPECT_FALSE(lib.gropByFilePath(""));
  EXPECT_FALSE(lib.gropAtIndex(0));
  lib.addBookmark(nullptr, "/a.pdf");
  lib.removeBookmark(nullptr);
  lib.clearBookmarkByGrop(nullptr);
  lib.removeGropByIndex(0);
  EXPECT_EQ(lib.gropCount(), 0);
  EXPECT_FALSE(lib.bookmarkByID(""));

  XVBookmarkGrop grop("/x/y.pdf");
  // Unlike the library's addBookmark, the group's addBookmarkID skips only empty identifiers and
  // keeps duplicates in order.
  grop.addBookmarkID("");
  grop.addBookmarkID("a");
  grop.addBookmarkID("b");
  grop.addBookmarkID("a");
  EXPECT_EQ(grop.bookmarkIDArray(), QStringList({"a", "b", "a"}));
  // -1 and 3 lie just outside the three entries; both give a null string and remove nothing.
  for (qsizetype i : {qsizetype(-1), qsizetype(3)}) {
    EXPECT_TRUE(grop.bookmarkIDByIndex(i).isNull()) << i;
    grop.removeBookmarkIDByIndex(i);
  }
  EXPECT_EQ(grop.bookmarkCount(), 3);
  // removeBookmarkID drops every copy of the identifier, both "a" entries here.
  grop.removeBookmarkID("a");
  EXPECT_EQ(grop.bookmarkIDArray(), QStringList({"b"}));
  grop.removeBookmarkIDByIndex(0);
  EXPECT_EQ(grop.bookmarkCount(), 0);
  // A group made from an empty path has an empty name.
  EXPECT_TRUE(XVBookmarkGrop("").name().isEmpty());
}

TEST_F(BookmarkLib, BrowserAddsANamedBookmarkWithItsDefaultName) {
  struct Case {
    const char* path;
    qint64 page;
    const char* name;
  } cases[] = {{"/d/Report.final.pdf", 4, "Report.final_5"},
               {"/d/notes", 0, "notes_1"},
               {"/d/.hidden", 9, ".hidden_10"},
               {"/d/v1.2/plan.vsdx", 1, "plan_2"}};
  // The default name is the file name with its last suffix removed, then "_" and the page index
  // plus one: Report.final.pdf at page 4 gives "Report.final_5", a name without a suffix stays
  // whole, a leading-dot name is kept, and a dot in a folder name is ignored.
  for (const auto& c : cases) EXPECT_EQ(XVBookmarkDefaultName(c.path, c.page), c.name) << c.path;

  auto lib = XVBookmarkLib::ShareBookmarkLib();
  // An empty name or an empty path makes no bookmark and creates no group.
  EXPECT_FALSE(lib->addBookmarkNamed("", "/d/a.pdf", 1));
  EXPECT_FALSE(lib->addBookmarkNamed("x", "", 1));
  EXPECT_EQ(lib->gropCount(), 0);
  // addBookmarkNamed returns the bookmark it made, already stored under the given path and page.
  const auto m = lib->addBookmarkNamed("a_2", "/d/a.pdf", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->filePath(), "/d/a.pdf");
  EXPECT_EQ(m->pageIndex(), 1);
  EXPECT_EQ(restart()->bookmarkByID(m->ID())->name(), "a_2");
}

}  // namespace
