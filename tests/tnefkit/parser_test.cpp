/*
 * Tests for the TNEF parser behind QFTNEFFormat. Small containers built with TnefWriter check each
 * (flag, code) callback pair, the bodies and attachments collected in stream order, how the parser
 * stops on bad input while keeping earlier records, and that callbacks are delivered through the
 * main queue. A corpus of real containers is then checked against per-file manifests of attachment
 * hashes and names, under both the normal and a far lower parse budget floor. parseFile runs a
 * parse to completion and records every callback it received.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/foundation/dispatcher.h"
#include "platform/foundation/log.h"
#include "support/corpus.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/tnef_writer.h"
#include "tnefkit/TnefKit.h"
#include "tnefkit/parse_budget.h"
#include "tnefkit/tnef_test_util.h"

using namespace testsupport;
using tneftest::parseFile;
using namespace std::string_literals;

namespace {

const std::filesystem::path kCorpus = testsupport::corpusPath("tnef");

// Builds a MAPI property block carrying a UTF-16 long name and, only when mime is non-empty, an
// 8-bit string. Each char is widened to one UTF-16 unit, so callers pass plain ASCII names.
std::string attachmentBlock(const std::string& longName, const std::string& mime = {}) {
  MapiBlock b;
  b.unicode(0x3707, std::u16string(longName.begin(), longName.end()));
  if (!mime.empty()) b.string8(0x370E, mime);
  return b.bytes();
}

}  // namespace

// A container with only a signature and key still gets exactly two callbacks, Start with code 0
// and then Complete with Success, and reports empty results.
TEST(TnefParser, SignatureAndKeyAloneCompleteEmpty) {
  TempDir dir;
  auto run = parseFile(dir.write("a.dat", TnefWriter().bytes()));
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.calls.size(), 2u);
  EXPECT_EQ(run.calls[0], std::make_pair(std::uint64_t(QFParserFlagStart), std::int64_t(0)));
  EXPECT_EQ(run.calls[1], std::make_pair(std::uint64_t(QFParserFlagComplete), QFParserResultCodeSuccess));
  EXPECT_TRUE(run.parser->messageBodys().empty());
  EXPECT_TRUE(run.parser->attachments().empty());
  EXPECT_EQ(run.parser->tnefKey(), 1);
}

// Unreadable input must make startParserWithBlock return false and never call the block. drainMain
// runs anything already queued on the main thread, so a stray callback would be seen before
// `called` is checked.
TEST(TnefParser, RefusesWhatItCannotReadWithoutCallingBack) {
  TempDir dir;
  foundation::ScopedLogCapture log;
  struct Case {
    std::string name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"wrong signature", TnefWriter(0x223E9F79).bytes(), "Seems not to be a TNEF file"},
      {"three bytes", std::string("\x78\x9F\x3E", 3), "Seems not to be a TNEF file"},
      {"empty", "", "Seems not to be a TNEF file"},
  };
  // The three cases cover a different signature, a file too short to hold a signature, and an
  // empty file; all three log the same message.
  for (const auto& c : cases) {
    auto parser = QFTNEFFormat::initWithURL(dir.write(c.name, c.bytes));
    bool called = false;
    EXPECT_FALSE(parser->startParserWithBlock([&](std::uint64_t, std::int64_t) { called = true; })) << c.name;
    foundation::Dispatcher::drainMain();
    EXPECT_FALSE(called) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name;
  }
  auto missing = QFTNEFFormat::initWithURL(dir / "missing.dat");
  EXPECT_FALSE(missing->startParserWithBlock(nullptr));
  EXPECT_TRUE(log.contains("Failed open winmail file."));
  // A directory path is refused at start, while an empty URL is refused at construction and yields
  // nullptr.
  EXPECT_FALSE(QFTNEFFormat::initWithURL(dir.path())->startParserWithBlock(nullptr));
  EXPECT_EQ(QFTNEFFormat::initWithURL(""), nullptr);
  EXPECT_TRUE(log.contains("MUST be a winmail file exist"));
}

TEST(TnefParser, CollectsBodiesAndAttachmentsInStreamOrder) {
  // The RTF body is LZFU data, and the parser is expected to keep these compressed bytes unchanged
  // in the body's datas.
  const std::string rtf = lzfuLiterals("{\\rtf1 hi}");
  const std::string mapi = MapiBlock()
                               .binary(0x1013, "<p>x</p>")
                               .long32(0x0E07, 1)
                               .binary(0x1009, rtf)
                               .bytes();
  TnefWriter w;
  // Attachment records take effect only after a 0x9002 record opens an attachment, so this first
  // one is dropped.
  w.attachment(0x8010, "dropped.txt")  // before any attachment: dropped
      .message(0x800C, "plain", 2)
      .message(0x9003, mapi)
      .attachment(0x9002, std::string(14, '\0'))
      .attachment(0x8010, std::string("a.txt\0", 6), 1)
      .attachment(0x800F, "first")
      .attachment(0x9002, std::string(14, '\0'))
      .attachment(0x9005, attachmentBlock("b.png"))
      .attachment(0x800F, "second");
  TempDir dir;
  auto run = parseFile(dir.write("m.dat", w.bytes()));
  ASSERT_EQ(run.result(), QFParserResultCodeSuccess);
  auto bodies = run.parser->messageBodys();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]->messageFormatType(), 0);
  EXPECT_EQ(bodies[0]->textBody(), "plain");
  EXPECT_EQ(bodies[1]->messageFormatType(), 1);
  // Bodies come out in stream order: the plain text record gives type 0, then the MAPI block
  // yields type 1 from its 0x1013 property and type 2 from its 0x1009 property.
  EXPECT_EQ(bodies[2]->messageFormatType(), 2);
  ASSERT_EQ(bodies[2]->datas().size(), 1u);
  EXPECT_EQ(std::string(bodies[2]->datas()[0].begin(), bodies[2]->datas()[0].end()), rtf);
  auto atts = run.parser->attachments();
  ASSERT_EQ(atts.size(), 2u);
  // The trailing NUL in "a.txt\0" is dropped, and the name is split at the dot into filename and
  // extension.
  EXPECT_EQ(atts[0]->filename(), "a");
  EXPECT_EQ(atts[0]->extension(), "txt");
  EXPECT_EQ(std::string(atts[0]->fileData().begin(), atts[0]->fileData().end()), "first");
  // The second attachment has no 0x8010 name record, so its name comes from the long name in the
  // MAPI block.
  EXPECT_EQ(atts[1]->filename(), "b");
  EXPECT_EQ(atts[1]->extension(), "png");
  EXPECT_EQ(std::string(atts[1]->fileData().begin(), atts[1]->fileData().end()), "second");
}

TEST(TnefParser, ProgressIsAWholePercentBeforeEachRecord) {
  TnefWriter w;
  for (int i = 0; i < 4; ++i) w.message(0x8004, std::string(100, 'x'));
  TempDir dir;
  auto run = parseFile(dir.write("p.dat", w.bytes()));
  ASSERT_EQ(run.result(), QFParserResultCodeSuccess);
  std::vector<std::int64_t> progress;
  for (auto [f, c] : run.calls) {
    if (f == std::uint64_t(QFParserFlagProgress)) progress.push_back(c);
  }
  const std::int64_t size = static_cast<std::int64_t>(w.bytes().size());
  // Each record is 1 level byte, 4 attribute, 4 length, 100 data and 2 checksum bytes, which gives
  // 111. The header is 6 bytes, so size is 6 + 4 * 111 = 450, and the expected progress is 600/450
  // = 1, then 26, 50 and 75. The last value stays below 100 because progress is reported before
  // each record is read.
  const std::int64_t record = 111;
  ASSERT_EQ(progress.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(progress[i], (6 + i * record) * 100 / size);
  EXPECT_LT(progress.back(), 100);

  // Many tiny records: one callback per new percentage, rising.
  TnefWriter many;
  for (int i = 0; i < 5000; ++i) many.message(0x8004, "");
  auto tiny = parseFile(dir.write("many.dat", many.bytes()));
  ASSERT_EQ(tiny.result(), QFParserResultCodeSuccess);
  progress.clear();
  for (auto [f, c] : tiny.calls) {
    if (f == std::uint64_t(QFParserFlagProgress)) progress.push_back(c);
  }
  // 5000 empty records of 11 bytes each give size 55006. The first record sits at offset 6, giving
  // 0%, and the rest climb through each whole percent to 99, so exactly 100 distinct rising values
  // are reported.
  EXPECT_EQ(progress.size(), 100u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
}

// Each tail breaks the stream after valid records, yet the result is still Success and the
// attachment and body read before the tail are kept.
TEST(TnefParser, StopsAtABadRecordKeepingWhatCameBefore) {
  struct Case {
    std::string name;
    std::string tail;
    const char* message;
  } cases[] = {
      {"bad level", std::string("\x03", 1) + std::string(20, '\0'), "Error object type or can't find tnef object."},
      {"length past the end", std::string("\x01", 1) + le32(0x0006800C) + le32(0x7FFFFFF0) + "abcdefgh",
       "truncated attribute record"},
      {"garbage at end", std::string("\x01\x02\x03", 3), "ERROR: garbage at end of file."},
  };
  TempDir dir;
  for (const auto& c : cases) {
    foundation::ScopedLogCapture log;
    std::string bytes = TnefWriter()
                            .attachment(0x9002, "")
                            .attachment(0x800F, "kept")
                            .message(0x800C, "body", 2)
                            .raw(c.tail)
                            .bytes();
    auto run = parseFile(dir.write(c.name, bytes));
    ASSERT_EQ(run.result(), QFParserResultCodeSuccess) << c.name;
    EXPECT_EQ(run.parser->attachments().size(), 1u) << c.name;
    ASSERT_EQ(run.parser->messageBodys().size(), 1u) << c.name;
    EXPECT_EQ(run.parser->messageBodys()[0]->textBody(), "body") << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name;
  }
}

// A wrong checksum is only logged: the record is still used and parsing continues with the records
// that follow it.
TEST(TnefParser, ABadChecksumInTheMiddleKeepsTheRecordAndWhatFollows) {
  foundation::ScopedLogCapture log;
  TempDir dir;
  std::string bytes = TnefWriter()
                          .attachment(0x9002, "")
                          .attachment(0x800F, "first")
                          .record(1, 2, 0x800C, "body", std::uint16_t{0x1234})
                          .attachment(0x9002, "")
                          .attachment(0x800F, "second")
                          .bytes();
  auto run = parseFile(dir.write("sum.dat", bytes));
  ASSERT_EQ(run.result(), QFParserResultCodeSuccess);
  ASSERT_EQ(run.parser->messageBodys().size(), 1u);
  EXPECT_EQ(run.parser->messageBodys()[0]->textBody(), "body");
  ASSERT_EQ(run.parser->attachments().size(), 2u);
  EXPECT_EQ(run.parser->attachments()[1]->fileData(), (QFData{'s', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_TRUE(log.contains("ERROR: invalid checksum, input file may be corrupted"));
}

// Eight zero bytes are enough to be read as a record header. A level of 0 then fails as a bad
// object type, and nothing is reported as trailing garbage.
TEST(TnefParser, EightTrailingBytesAreReadAsARecord) {
  foundation::ScopedLogCapture log;
  TempDir dir;
  auto run = parseFile(dir.write("t.dat", TnefWriter().message(0x8004, "s").raw(std::string(8, '\0')).bytes()));
  EXPECT_EQ(run.result(), QFParserResultCodeSuccess);
  EXPECT_TRUE(log.contains("Error object type or can't find tnef object."));
  EXPECT_FALSE(log.contains("garbage at end"));
}

// Results must appear only once Complete is delivered, and a parser that is still running must
// refuse a second start.
TEST(TnefParser, ResultsArePublishedBeforeCompletionAndASecondStartIsRefused) {
  TempDir dir;
  auto path = dir.write("a.dat", TnefWriter().attachment(0x9002, "").attachment(0x800F, "x").bytes());
  auto parser = QFTNEFFormat::initWithURL(path);
  std::size_t seenAtCompletion = 99;
  bool done = false;
  ASSERT_TRUE(parser->startParserWithBlock([&](std::uint64_t f, std::int64_t) {
    if (f == std::uint64_t(QFParserFlagComplete)) {
      seenAtCompletion = parser->attachments().size();
      done = true;
    }
  }));
  // The completion waits for the main queue, so the parse is still running here.
  EXPECT_FALSE(parser->startParserWithBlock(nullptr));
  // Nothing has been published yet, because completion has not gone through the main queue.
  EXPECT_TRUE(parser->attachments().empty());
  foundation::Dispatcher::runMainUntil([&] { return done; }, std::chrono::seconds(10));
  EXPECT_EQ(seenAtCompletion, 1u);
  // A later parse starts from empty arrays again and ends with the same result.
  auto again = parseFile(path);
  EXPECT_EQ(again.parser->attachments().size(), 1u);
  // Restarting the same parser gives 1 attachment, not 2, so each parse clears the earlier results
  // first.
  EXPECT_TRUE(parser->startParserWithBlock(nullptr));
  foundation::Dispatcher::runMainUntil([&] { return !parser->isParsing(); }, std::chrono::seconds(10));
  EXPECT_EQ(parser->attachments().size(), 1u);
}

namespace {
// A callback whose copies throw: the parse must still reach its completion.
struct CopyThrows {
  // The flags live behind a shared_ptr so the test can read them after the callback itself has
  // been moved into the block.
  std::shared_ptr<std::vector<std::uint64_t>> flags = std::make_shared<std::vector<std::uint64_t>>();
  CopyThrows() = default;
  CopyThrows(CopyThrows&&) noexcept = default;
  CopyThrows(const CopyThrows&) { throw std::runtime_error("copy"); }
  void operator()(std::uint64_t f, std::int64_t) const { flags->push_back(f); }
};
}  // namespace

TEST(TnefParser, CompletesWhateverTheCallbackDoesOnACopy) {
  TempDir dir;
  auto parser = QFTNEFFormat::initWithURL(dir.write("a.dat", TnefWriter().message(0x8004, "s").bytes()));
  CopyThrows callback;
  auto flags = callback.flags;
  // The callback is moved in, so no copy is made here; any copy the parser makes later will throw,
  // and Complete must still arrive last.
  ASSERT_TRUE(parser->startParserWithBlock(QFParserBlock(std::move(callback))));
  foundation::Dispatcher::runMainUntil([&] { return !parser->isParsing(); }, std::chrono::seconds(10));
  EXPECT_FALSE(parser->isParsing());
  ASSERT_FALSE(flags->empty());
  EXPECT_EQ(flags->front(), std::uint64_t(QFParserFlagStart));
  EXPECT_EQ(flags->back(), std::uint64_t(QFParserFlagComplete));
}

TEST(TnefParser, CallbacksArriveOnTheMainThread) {
  TempDir dir;
  auto path = dir.write("a.dat", TnefWriter().message(0x8004, "s").bytes());
  auto parser = QFTNEFFormat::initWithURL(path);
  // This counter is atomic because a callback delivered off the main thread would update it from
  // another thread.
  std::atomic<int> offMain{0};
  bool done = false;
  const auto mainId = std::this_thread::get_id();
  // Draining first means that only callbacks from this parse run in the loop below.
  foundation::Dispatcher::drainMain();
  ASSERT_TRUE(parser->startParserWithBlock([&](std::uint64_t f, std::int64_t) {
    if (std::this_thread::get_id() != mainId) ++offMain;
    if (f == std::uint64_t(QFParserFlagComplete)) done = true;
  }));
  ASSERT_TRUE(foundation::Dispatcher::runMainUntil([&] { return done; }, std::chrono::seconds(10)));
  EXPECT_EQ(offMain.load(), 0);
}

// ---- real files

namespace {

struct Expected {
  std::string sha;
  std::uint64_t size;
  std::string name;
};

// Each manifest line holds a hash, a size and a name that runs to the end of the line, so names
// may contain spaces. Blank lines and lines starting with '#' are skipped.
std::vector<Expected> readManifest(const std::filesystem::path& p) {
  std::vector<Expected> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected e;
    fields >> e.sha >> e.size;
    std::getline(fields >> std::ws, e.name);
    out.push_back(e);
  }
  return out;
}

// The list is sorted so the corpus files are checked in a fixed order, whatever order the
// directory lists them in.
std::vector<std::filesystem::path> corpusContainers() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(kCorpus)) {
    auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".tnef" || ext == ".dat")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(TnefCorpus, EveryContainerParsesAndItsAttachmentsMatchTheManifest) {
  LECTERN_NEEDS_CORPUS("tnef");
  auto files = corpusContainers();
  ASSERT_GE(files.size(), 17u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto run = parseFile(file);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.result(), QFParserResultCodeSuccess);
    auto manifest = readManifest(kCorpus / "expected" / (file.filename().string() + ".attachments"));
    // Multisets compare hash and size pairs as unordered lists that may repeat, so identical
    // attachments must appear the same number of times.
    std::multiset<std::string> expected, actual;
    for (const auto& e : manifest) expected.insert(e.sha + " " + std::to_string(e.size));
    TempDir out;
    for (const auto& a : run.parser->attachments()) {
      std::string data(a->fileData().begin(), a->fileData().end());
      actual.insert(sha256Hex(data) + " " + std::to_string(data.size()));
      // Named attachments are written under their own names, byte for byte.
      std::string name = a->filename() + (a->extension() ? "." + *a->extension() : "");
      std::filesystem::path written;
      // writeToFile may pick a different name than the one asked for, so the test checks the path
      // it reports: it must be in the same directory and hold the same bytes.
      a->writeToFile(out / name, &written);
      ASSERT_FALSE(written.empty()) << name;
      EXPECT_EQ(written.parent_path(), out.path());
      EXPECT_EQ(readFile(written), data);
      bool named = a->fileInternalName() || a->fileTitle();
      if (named) {
        std::set<std::string> names;
        for (const auto& e : manifest) {
          // Collects every manifest name listed for this content, so duplicate contents with
          // different names are all accepted.
          if (e.sha == sha256Hex(data) && e.size == data.size()) names.insert(e.name);
        }
        EXPECT_TRUE(names.count(written.filename().string())) << written.filename();
      }
    }
    EXPECT_EQ(actual, expected);
  }
}

// With a floor of 64 KiB, 4096 times below the real one, the limit of every container over
// 16 KiB is four times its size: all of them still parse exactly as with the real floor.
TEST(TnefCorpus, EveryContainerParsesTheSameUnderAFarLowerLimit) {
  LECTERN_NEEDS_CORPUS("tnef");
  for (const auto& file : corpusContainers()) {
    SCOPED_TRACE(file.filename().string());
    auto normal = parseFile(file);
    // The floor is reset before any ASSERT runs, so a failing assertion cannot return early and
    // leave the lowered floor in place for later tests.
    tnefkit::setParseBudgetFloor(64 << 10);
    auto limited = parseFile(file);
    tnefkit::setParseBudgetFloor(0);
    EXPECT_EQ(limited.result(), normal.result());
    ASSERT_EQ(limited.parser->attachments().size(), normal.parser->attachments().size());
    for (std::size_t i = 0; i < normal.parser->attachments().size(); ++i) {
      EXPECT_EQ(limited.parser->attachments()[i]->fileData(), normal.parser->attachments()[i]->fileData());
    }
    ASSERT_EQ(limited.parser->messageBodys().size(), normal.parser->messageBodys().size());
    for (std::size_t i = 0; i < normal.parser->messageBodys().size(); ++i) {
      EXPECT_EQ(limited.parser->messageBodys()[i]->datas(), normal.parser->messageBodys()[i]->datas());
    }
  }
}

// The bytes written for the last RTF body found must equal a reference file. The test name says
// the body is decoded, which fits with the parser keeping RTF bodies compressed.
TEST(TnefCorpus, QuickWinmailRtfBodyDecodesToTheKnownText) {
  LECTERN_NEEDS_CORPUS("tnef");
  auto run = parseFile(kCorpus / "quick-winmail.dat");
  ASSERT_EQ(run.result(), QFParserResultCodeSuccess);
  std::shared_ptr<QFMessageBody> rtf;
  for (const auto& b : run.parser->messageBodys()) {
    if (b->messageFormatType() == QFMessageBodyTypeRTF) rtf = b;
  }
  ASSERT_NE(rtf, nullptr);
  TempDir dir;
  std::filesystem::path written;
  ASSERT_TRUE(rtf->writeToFile(dir / "message body 1.rtf", &written));
  EXPECT_EQ(readFile(written), readFile(kCorpus / "quick-contents" / "message.rtf"));
}

TEST(TnefParser, TheContainersCodePageDecodesItsNames) {
  TempDir dir;
  // The 0x9007 record sets code page 1251, and the attachment name bytes that follow are encoded
  // in that page.
  auto run = parseFile(dir.write("cp.dat", TnefWriter()
                                               .message(0x9006, le32(0x00010000), 8)
                                               .message(0x9007, le32(1251) + le32(0), 6)
                                               .attachment(0x9002, "")
                                               .attachment(0x8010, "\xD2\xE5\xF1\xF2.doc\0"s, 1)
                                               .attachment(0x800F, "d")
                                               .bytes()));
  ASSERT_EQ(run.result(), QFParserResultCodeSuccess);
  ASSERT_EQ(run.parser->attachments().size(), 1u);
  // The expected name is the UTF-8 form of those bytes, which shows that names are converted using
  // the container's code page.
  EXPECT_EQ(run.parser->attachments()[0]->filename(), "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82");
}
