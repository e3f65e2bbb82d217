// Embedded fonts whose name table cairo would read past, and JPEG images libjpeg would read past
// the end of, made safe before libgxps reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xpskit/XpsResources.h"
#include "platform/xpskit/XpsKit.h"
#include "platform/xpskit/XpsMarkup.h"
#include "support/temp_dir.h"
#include "support/xps_builder.h"
#include "support/xps_convert.h"
#include "support/zip_read.h"

using namespace xpskit;

namespace {

// Appends v big-endian, as TrueType and PNG store numbers: 0x0409 appends 0x04, then 0x09.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v >> 16));
  put16(s, static_cast<uint16_t>(v & 0xffff));
}
// Each byte is cast to unsigned char first, so a byte above 0x7F is not sign-extended into the
// high bits.
uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}

struct NameRecord {
  uint16_t length, offset;  // of the name, in the table's string storage
};

// 28 is the 12-byte font header plus the single 16-byte table directory entry.
constexpr size_t kNameTable = 28;  // where the one table starts: after the header and its entry

// A TrueType font of one name table `tableLength` bytes long, stating `count` records, of which
// `records` are written (the rest of the table is string storage).
std::string fontWithNames(uint16_t count, const std::vector<NameRecord>& records, uint32_t tableLength) {
  std::string font;
  // These fields are the TrueType version, one table, and the search fields for one table: 16, 0
  // and 0.
  put32(font, 0x00010000);
  put16(font, 1);
  put16(font, 16);
  put16(font, 0);
  put16(font, 0);
  // The directory entry holds the tag, a zero checksum, the table's offset and its stated length.
  font += "name";
  put32(font, 0);
  put32(font, kNameTable);
  put32(font, tableLength);
  std::string table;
  put16(table, 0);
  put16(table, count);
  // Strings start right after the records actually written, not after count records. A count
  // larger than the number written therefore makes the extra records overlap the string storage.
  put16(table, static_cast<uint16_t>(6 + 12 * records.size()));
  for (const NameRecord& r : records) {
    // Every record is platform 3, encoding 1, language 0x409, name 4; only length and offset vary
    // between cases.
    put16(table, 3);
    put16(table, 1);
    put16(table, 0x409);
    put16(table, 4);
    put16(table, r.length);
    put16(table, r.offset);
  }
  // Pads the table with 'n' bytes, or cuts it when it is already longer. With count 1, no records
  // and length 4, the 6-byte header is cut to 4 bytes.
  table.resize(tableLength, 'n');
  return font + table;
}

// Record i lies after the 6-byte table header, 12 bytes per record; record 1 is at 28 + 6 + 12 =
// 46.
size_t recordAt(size_t i) { return kNameTable + 6 + 12 * i; }

const char* const kGuidName = "Resources/0B7DA3F1-5E42-4C18-9A6D-2F81C4E0B357.odttf";

}  // namespace

// A 40-byte table stores strings from byte 30, so names 0..4 and 4..10 fill it exactly. A 30-byte
// table has room for two records, the second made of 'n' bytes pointing past the storage, which is
// zeroed. Offset 1000, or 20 bytes where only 6 remain, is zeroed as well.
TEST(XpsResources, ANameTableIsKeptToWhatLiesInsideIt) {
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
    EXPECT_EQ(resourceRepair(c.font, "Resources/font.ttf"), c.needsRepair ? ResourceRepair::Mend : ResourceRepair::None);
    const std::string safe = safeResource(c.font, "Resources/font.ttf");
    EXPECT_EQ(resourceRepair(safe, "Resources/font.ttf"), ResourceRepair::None);
    // The repair rewrites in place and never changes the size.
    ASSERT_EQ(safe.size(), c.font.size());
    EXPECT_EQ(get16(safe, kNameTable + 2), c.count);
    // Only records that both the expectation and the repaired count cover are compared.
    for (size_t i = 0; i < c.records.size() && i < c.count; ++i) {
      EXPECT_EQ(get16(safe, recordAt(i) + 8), c.records[i].length) << i;
      EXPECT_EQ(get16(safe, recordAt(i) + 10), c.records[i].offset) << i;
    }
    if (!c.needsRepair) {
      EXPECT_EQ(safe, c.font);
    }
  }
}

// A 4-byte table cannot hold the 6-byte header. The repair renames the directory tag at offset 12
// from "name" to "xnam", so the table is no longer found under its tag.
TEST(XpsResources, ATableTooShortForItsHeaderIsLeftOut) {
  const std::string font = fontWithNames(1, {}, 4);
  EXPECT_EQ(resourceRepair(font, "f.ttf"), ResourceRepair::Mend);
  const std::string safe = safeResource(font, "f.ttf");
  EXPECT_EQ(safe.substr(12, 4), "xnam");
  EXPECT_EQ(resourceRepair(safe, "f.ttf"), ResourceRepair::None);
}

TEST(XpsResources, AnObfuscatedFontIsMadeSafeUnderItsObfuscation) {
  const std::string plain = fontWithNames(5000, {{4, 0}}, 30);
  const std::string obfuscated = testsupport::odttfObfuscated(plain, kGuidName);
  EXPECT_TRUE(mayNeedRepair(obfuscated.substr(0, 32), kGuidName));
  EXPECT_FALSE(mayNeedRepair(obfuscated.substr(0, 32), "Resources/font.odttf"));  // no GUID: no font
  EXPECT_EQ(resourceRepair(obfuscated, kGuidName), ResourceRepair::Mend);
  const std::string safe = safeResource(obfuscated, kGuidName);
  EXPECT_EQ(testsupport::odttfObfuscated(safe, kGuidName), safeResource(plain, "f.ttf"));
}

// These inputs are empty, three bytes, markup, zeros, and a directory whose 40-byte table at 28
// would end at 68, beyond the 40 bytes present.
TEST(XpsResources, WhatIsNoFontIsLeftAsItIs) {
  const std::string cases[] = {"", std::string("\x00\x01\x00", 3), "<FixedPage/>", std::string(64, '\0'),
                               // A directory whose name table lies past the data: never read.
                               fontWithNames(9, {}, 40).substr(0, 40)};
  for (const std::string& data : cases) {
    EXPECT_EQ(resourceRepair(data, kGuidName), ResourceRepair::None);
    EXPECT_EQ(safeResource(data, kGuidName), data);
  }
}

namespace {

// A JPEG image of markers only: start, a quantisation table, a frame of `side` x `side` pixels,
// a scan of `scanData` and, when `ended`, the end marker.
std::string jpegMarkers(const std::string& scanData, bool ended, uint16_t side = 16) {
  std::string j("\xFF\xD8", 2);
  // The length 0x43 = 67 counts its own 2 bytes, one table byte and 64 one-byte entries.
  j += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  // The frame length 11 counts 2 length bytes, the precision byte, 4 bytes of size, the component
  // count and one 3-byte component.
  j += std::string("\xFF\xC0\x00\x0B\x08", 5);
  put16(j, side);
  put16(j, side);
  j += std::string("\x01\x01\x11\x00", 4);
  // The scan header is 8 bytes long and is followed directly by the entropy-coded bytes.
  j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + scanData;
  if (ended) j += std::string("\xFF\xD9", 2);
  return j;
}

// IHDR data: width, height, then bit depth 8, colour type 2 and zero compression, filter and
// interlace.
std::string pngHeader(uint32_t width, uint32_t height) {
  std::string h;
  put32(h, width);
  put32(h, height);
  return h + std::string("\x08\x02\x00\x00\x00", 5);
}

// A PNG image of the given chunks (type, data), their checksums left zero.
std::string png(const std::vector<std::pair<std::string, std::string>>& chunks) {
  // The 8-byte PNG signature comes first; each chunk is then length, type, data and a 4-byte
  // checksum.
  std::string p("\x89PNG\r\n\x1A\n", 8);
  for (const auto& [type, data] : chunks) {
    put32(p, static_cast<uint32_t>(data.size()));
    p += type + data;
    put32(p, 0);
  }
  return p;
}

// A TIFF image's header and first directory, which gives its width and length (as LONG values).
std::string tiffOf(uint32_t width, uint32_t length, bool bigEndian) {
  // The byte order mark "II" or "MM" is followed by 42 in that order, then the directory at offset
  // 8 with two entries.
  std::string t = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  const auto put = [&](uint32_t v, int bytes) {
    // Writes the low byte first, or the high byte first when bigEndian, to match the header's byte
    // order.
    for (int i = 0; i < bytes; ++i) t += static_cast<char>(v >> (8 * (bigEndian ? bytes - 1 - i : i)));
  };
  put(8, 4);
  put(2, 2);
  for (const auto& [tag, value] : {std::pair{256u, width}, std::pair{257u, length}}) {
    put(tag, 2);
    put(4, 2);
    // Each entry is type 4 (LONG) with count 1, so the value sits in the entry itself; the 0 after
    // both entries ends the directory chain.
    put(1, 4);
    put(value, 4);
  }
  put(0, 4);
  return t;
}

}  // namespace

TEST(XpsResources, AJpegImageLibjpegCannotStartIsLeftOutAndOneCutInItsScanGetsEndMarkers) {
  // The scan data holds a stuffed 0xFF00 and a restart marker 0xFFD0, neither of which ends the
  // scan.
  const std::string whole = jpegMarkers(std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7), true);
  const struct Case {
    const char* what;
    std::string image;
    ResourceRepair repair;
  } cases[] = {
      {"whole", whole, ResourceRepair::None},
      {"fill bytes before the end marker", whole.substr(0, whole.size() - 2) + std::string("\xFF\xFF\xD9", 3),
       ResourceRepair::None},
      {"cut inside the scan", whole.substr(0, whole.size() - 4), ResourceRepair::Mend},
      {"no end marker", jpegMarkers("\x12\x34", false), ResourceRepair::Mend},
      {"cut inside its table", whole.substr(0, 30), ResourceRepair::LeaveOut},
      {"cut inside a marker's length", whole.substr(0, 5), ResourceRepair::LeaveOut},
      {"a segment longer than what is left", std::string("\xFF\xD8\xFF\xE1\x70\x6F", 6) + "short",
       ResourceRepair::LeaveOut},
      {"bytes before its first marker", std::string("\xFF\xD8\xE0\xE0\xFF\xE1\x70\x6F", 8) + "short",
       ResourceRepair::LeaveOut},
      {"nothing after the start", std::string("\xFF\xD8", 2), ResourceRepair::LeaveOut},
      {"more pixels than a drawing surface takes", jpegMarkers("\x12\x34", true, 60000), ResourceRepair::LeaveOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resourceRepair(c.image, "Resources/image.jpg"), c.repair);
    // Only a mended image yields changed bytes whose form is checked; the other outcomes are
    // checked by their kind alone.
    if (c.repair != ResourceRepair::Mend) continue;
    const std::string safe = safeResource(c.image, "Resources/image.jpg");
    ASSERT_EQ(safe.substr(0, c.image.size()), c.image);  // the image itself is kept
    // More end markers than one segment (at most 65,535 bytes) can pass over.
    const std::string after = safe.substr(c.image.size());
    // The padding is more than one maximum 65,535-byte segment plus its marker, and it begins with
    // an end marker.
    EXPECT_GT(after.size(), 65537u);
    EXPECT_EQ(after.find_first_not_of("\xFF\xD9"), std::string::npos);
    EXPECT_EQ(after.substr(0, 2), "\xFF\xD9");
    EXPECT_EQ(resourceRepair(safe, "Resources/image.jpg"), ResourceRepair::None);
  }
}

// No image here can be read as it is, yet every page must still convert to completion.
TEST(XpsResources, APageWithAnImageCutShortIsDrawn) {
  testsupport::TempDir dir;
  const auto page = [](const std::string& image) {
    return std::string("<FixedPage xmlns=\"") + testsupport::xpsNamespace() + "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
           "<Path Data=\"M 0,0 L 400,0 400,300 0,300 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/" + image +
           "\" Viewbox=\"0,0,16,16\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,400,300\" ViewportUnits=\"Absolute\"/>"
           "</Path.Fill></Path></FixedPage>";
  };
  const std::pair<const char*, std::string> images[] = {
      // A segment longer than the image: libjpeg would skip past the data libgxps gives it.
      {"image.jpg", std::string("\xFF\xD8\xFF\xE1\x70\x6F", 6) + "short"},
      {"image.jpg", std::string("\xFF\xD8\xE0\xE0\xFF\xE1\x70\x6F", 8) + "short"},
      {"image.jpg", jpegMarkers("", false).substr(0, 30)},
      // A chunk longer than the image: libpng would go on through whatever libgxps's buffer held
      // before, and read chunk lengths from it.
      {"image.png", png({{"IHDR", pngHeader(16, 16)}}) + std::string("\x00\x08\x00\x09pHYs", 8) + std::string(64, '\0')},
  };
  for (const auto& [name, image] : images) {
    SCOPED_TRACE(name);
    testsupport::ZipWriter zip;
    zip.add(std::string("Resources/") + name, image);
    // The extension map gives each image the content type its reader is chosen by.
    testsupport::addXpsPackage(zip, {testsupport::XpsPage{816, 1056, page(name)}},
                               {{"jpg", "image/jpeg"}, {"png", "image/png"}});
    const auto source = dir.write("image.xps", zip.bytes());
    EXPECT_EQ(testsupport::convertXps(source.string(), (dir / "out.pdf").string()),
              std::vector<int32_t>{QFXpsConverterEndComplete});
    std::filesystem::remove(dir / "out.pdf");
  }
}

// The whole PNG is 63 bytes: less 20 ends inside IDAT, less 12 ends just before IEND. 30000 by
// 20000 is 600 million pixels, against 240,000 for 600 by 400. Every case passes a .png name,
// TIFFs included, so these results come from the bytes themselves.
TEST(XpsResources, APngImageIsReadOnlyWholeAndATiffImageOnlyOfAFewPixels) {
  const std::string whole = png({{"IHDR", pngHeader(16, 16)}, {"IDAT", "pixels"}, {"IEND", ""}});
  const std::string tiff = tiffOf(600, 400, false);
  const struct Case {
    const char* what;
    std::string image;
    ResourceRepair repair;
  } cases[] = {
      {"a whole PNG", whole, ResourceRepair::None},
      {"a PNG cut inside a chunk", whole.substr(0, whole.size() - 20), ResourceRepair::LeaveOut},
      {"a PNG without its end chunk", whole.substr(0, whole.size() - 12), ResourceRepair::LeaveOut},
      {"a PNG not beginning with its header", png({{"IDAT", "pixels"}, {"IEND", ""}}), ResourceRepair::LeaveOut},
      {"a PNG of more pixels than a drawing surface takes", png({{"IHDR", pngHeader(30000, 20000)}, {"IEND", ""}}),
       ResourceRepair::LeaveOut},
      {"a small TIFF", tiff, ResourceRepair::None},
      {"a small TIFF, big-endian", tiffOf(600, 400, true), ResourceRepair::None},
      {"a TIFF of more pixels than a drawing surface takes", tiffOf(30000, 20000, false), ResourceRepair::LeaveOut},
      {"a big-endian TIFF of more pixels than a drawing surface takes", tiffOf(30000, 20000, true),
       ResourceRepair::LeaveOut},
      {"a TIFF whose directory lies past its end", tiff.substr(0, 10), ResourceRepair::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resourceRepair(c.image, "Resources/image.png"), c.repair);
  }
}

// The package holds one empty page and a font needing repair. The copy must hold that font exactly
// as safeResource makes it.
TEST(XpsResources, APackageWithAFontToMakeSafeIsReadFromACopyHoldingItMadeSafe) {
  testsupport::TempDir dir;
  const std::string font = fontWithNames(5000, {{4, 0}}, 30);
  testsupport::ZipWriter zip;
  zip.add("Resources/font.ttf", font);
  testsupport::addXpsPackage(zip, {{}});
  const auto source = dir.write("fonts.xps", zip.bytes());
  const auto copy = dir / "copy.xps";
  ASSERT_EQ(repairMarkup(source.string(), copy.string(), nullptr), MarkupRepair::Repaired);
  EXPECT_EQ(testsupport::readZipEntry(copy.string(), "Resources/font.ttf"), safeResource(font, "Resources/font.ttf"));
}
