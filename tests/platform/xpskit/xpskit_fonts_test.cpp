// Embedded fonts whose name table cairo would read past, made safe before libgxps reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/xpskit/XpsFonts.h"
#include "platform/xpskit/XpsMarkup.h"
#include "support/temp_dir.h"
#include "support/xps_builder.h"
#include "support/zip_read.h"

using namespace xpskit;

namespace {

void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v >> 16));
  put16(s, static_cast<uint16_t>(v & 0xffff));
}
uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}

struct NameRecord {
  uint16_t length, offset;  // of the name, in the table's string storage
};

constexpr size_t kNameTable = 28;  // where the one table starts: after the header and its entry

// A TrueType font of one name table `tableLength` bytes long, stating `count` records, of which
// `records` are written (the rest of the table is string storage).
std::string fontWithNames(uint16_t count, const std::vector<NameRecord>& records, uint32_t tableLength) {
  std::string font;
  put32(font, 0x00010000);
  put16(font, 1);
  put16(font, 16);
  put16(font, 0);
  put16(font, 0);
  font += "name";
  put32(font, 0);
  put32(font, kNameTable);
  put32(font, tableLength);
  std::string table;
  put16(table, 0);
  put16(table, count);
  put16(table, static_cast<uint16_t>(6 + 12 * records.size()));
  for (const NameRecord& r : records) {
    put16(table, 3);
    put16(table, 1);
    put16(table, 0x409);
    put16(table, 4);
    put16(table, r.length);
    put16(table, r.offset);
  }
  table.resize(tableLength, 'n');
  return font + table;
}

size_t recordAt(size_t i) { return kNameTable + 6 + 12 * i; }

const char* const kGuidName = "Resources/0B7DA3F1-5E42-4C18-9A6D-2F81C4E0B357.odttf";

}  // namespace

TEST(XpsFonts, ANameTableIsKeptToWhatLiesInsideIt) {
  const struct Case {
    const char* what;
    std::string font;
    bool needsRepair;
    uint16_t count;  // stated after the repair
    std::vector<NameRecord> records;  // the records after the repair
  } cases[] = {
      {"sound", fontWithNames(2, {{4, 0}, {6, 4}}, 40), false, 2, {{4, 0}, {6, 4}}},
            // The second record the table holds is made of its strings: it points past them.
      {"more records than the table holds", fontWithNames(5000, {{4, 0}}, 30), true, 2, {{4, 0}, {0, 0}}},
      {"a name past the table", fontWithNames(2, {{4, 0}, {50, 1000}}, 40), true, 2, {{4, 0}, {0, 0}}},
      {"a name running past the table", fontWithNames(1, {{20, 0}}, 24), true, 1, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fontNeedsRepair(c.font, "Resources/font.ttf"), c.needsRepair);
    const std::string safe = safeFont(c.font, "Resources/font.ttf");
    EXPECT_FALSE(fontNeedsRepair(safe, "Resources/font.ttf"));
    ASSERT_EQ(safe.size(), c.font.size());
    EXPECT_EQ(get16(safe, kNameTable + 2), c.count);
    for (size_t i = 0; i < c.records.size() && i < c.count; ++i) {
      EXPECT_EQ(get16(safe, recordAt(i) + 8), c.records[i].length) << i;
      EXPECT_EQ(get16(safe, recordAt(i) + 10), c.records[i].offset) << i;
    }
    if (!c.needsRepair) {
      EXPECT_EQ(safe, c.font);
    }
  }
}

TEST(XpsFonts, ATableTooShortForItsHeaderIsLeftOut) {
  const std::string font = fontWithNames(1, {}, 4);
  EXPECT_TRUE(fontNeedsRepair(font, "f.ttf"));
  const std::string safe = safeFont(font, "f.ttf");
  EXPECT_EQ(safe.substr(12, 4), "xnam");
  EXPECT_FALSE(fontNeedsRepair(safe, "f.ttf"));
}

TEST(XpsFonts, AnObfuscatedFontIsMadeSafeUnderItsObfuscation) {
  const std::string plain = fontWithNames(5000, {{4, 0}}, 30);
  const std::string obfuscated = testsupport::odttfObfuscated(plain, kGuidName);
  EXPECT_TRUE(mayBeFont(obfuscated.substr(0, 32), kGuidName));
  EXPECT_FALSE(mayBeFont(obfuscated.substr(0, 32), "Resources/font.odttf"));  // no GUID: no font
  EXPECT_TRUE(fontNeedsRepair(obfuscated, kGuidName));
  const std::string safe = safeFont(obfuscated, kGuidName);
  EXPECT_EQ(testsupport::odttfObfuscated(safe, kGuidName), safeFont(plain, "f.ttf"));
}

TEST(XpsFonts, WhatIsNoFontIsLeftAsItIs) {
  const std::string cases[] = {"", std::string("\x00\x01\x00", 3), "<FixedPage/>", std::string(64, '\0'),
                               // A directory whose name table lies past the data: never read.
                               fontWithNames(9, {}, 40).substr(0, 40)};
  for (const std::string& data : cases) {
    EXPECT_FALSE(fontNeedsRepair(data, kGuidName));
    EXPECT_EQ(safeFont(data, kGuidName), data);
  }
}

TEST(XpsFonts, APackageWithAFontToMakeSafeIsReadFromACopyHoldingItMadeSafe) {
  testsupport::TempDir dir;
  const std::string font = fontWithNames(5000, {{4, 0}}, 30);
  testsupport::ZipWriter zip;
  zip.add("Resources/font.ttf", font);
  testsupport::addXpsPackage(zip, {{}});
  const auto source = dir.write("fonts.xps", zip.bytes());
  const auto copy = dir / "copy.xps";
  ASSERT_EQ(repairMarkup(source.string(), copy.string(), nullptr), MarkupRepair::Repaired);
  EXPECT_EQ(testsupport::readZipEntry(copy.string(), "Resources/font.ttf"), safeFont(font, "Resources/font.ttf"));
}
