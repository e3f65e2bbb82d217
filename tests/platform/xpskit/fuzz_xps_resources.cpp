// Fuzz target: an XPS package's own font and image, drawn by a page and converted to PDF as the
// XPS module does.
//
// The input is an image and a font. Its first byte chooses how the package holds and uses them
// (bits 0-1: the image's part name ends .jpg, .png, .tif or .wdp; bit 2: the font is obfuscated
// under a GUID name, else plain; bits 3-4: the glyphs' style simulations; bit 5: sideways glyphs;
// bit 6: the image tiled; bit 7: glyph indices with cluster maps). The next three bytes give the
// image's length (little-endian); the image follows, then the font.
//
// A sample package (a zip) is first taken into that form: its smallest font with its first
// image, as it is (JPEG) or made PNG or TIFF; mutations start from that form too.
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/log.h"
#include "support/fuzz_input.h"
#include "support/xps_builder.h"
#include "support/xps_convert.h"
#include "support/zip_read.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize) __attribute__((weak));

namespace {

constexpr const char* kFontGuid = "0B7DA3F1-5E42-4C18-9A6D-2F81C4E0B357";
const char* const kImageNames[] = {"image.jpg", "image.png", "image.tif", "image.wdp"};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string input(unsigned flags, const std::string& image, const std::string& font) {
  std::string out(1, static_cast<char>(flags));
  for (int i = 0; i < 3; ++i) out += static_cast<char>((image.size() >> (8 * i)) & 0xff);
  return out + image + font;
}

// The input form of a sample package: its image as JPEG (0), PNG (1) or TIFF (2); empty when it
// holds no font.
std::string fromPackage(const std::string& package, int variant) {
  std::string font, image;
  for (const std::string& name : testsupport::zipEntryNames(package)) {
    const std::string n = lower(name);
    if (endsWith(n, ".odttf") || endsWith(n, ".ttf")) {
      std::string data = testsupport::readZipEntry(package, name);
      if (endsWith(n, ".odttf")) data = testsupport::odttfObfuscated(std::move(data), name);
      if (font.empty() || data.size() < font.size()) font = std::move(data);
    } else if (image.empty() && (endsWith(n, ".jpg") || endsWith(n, ".jpeg"))) {
      image = testsupport::readZipEntry(package, name);
    }
  }
  if (font.empty()) return std::string();
  if (variant > 0) {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImage::fromData(QByteArray::fromStdString(image)).save(&buffer, variant == 1 ? "PNG" : "TIFF");
    image = encoded.toStdString();
  }
  return input(static_cast<unsigned>(variant) | 4u, image, font);
}

bool isPackage(const std::uint8_t* data, std::size_t size) { return size >= 4 && std::memcmp(data, "PK\3\4", 4) == 0; }

std::string pageMarkup(unsigned flags, const std::string& fontPart, const std::string& imagePart) {
  static const char* const simulations[] = {"None", "BoldSimulation", "ItalicSimulation", "BoldItalicSimulation"};
  std::string glyphs = "<Glyphs Fill=\"#FF1F3F7F\" FontUri=\"/" + fontPart +
                       "\" FontRenderingEmSize=\"28\" OriginX=\"96\" OriginY=\"140\" StyleSimulations=\"" +
                       simulations[(flags >> 3) & 3] + "\"";
  if (flags & 0x20) glyphs += " IsSideways=\"true\"";
  glyphs += (flags & 0x80) ? " UnicodeString=\"fiAVa\xC3\xA9\" Indices=\"(2:1)71;;36,40;57;68,60,5,-5;(1:2)89\""
                           : " UnicodeString=\"Lectern 0123 \xC3\x84\xC3\x96\xC3\x9C \xE2\x82\xAC \xEF\xAC\x81\"";
  glyphs += "/>";
  const std::string tile = (flags & 0x40) ? "Tile" : "None";
  // The image first: libgxps stops drawing a page at glyphs whose font it cannot read.
  return std::string("<FixedPage xmlns=\"") + testsupport::xpsNamespace() +
         "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
         "<Path Data=\"M 96,200 L 700,200 700,900 96,900 Z\"><Path.Fill><ImageBrush ImageSource=\"/" + imagePart +
         "\" Viewbox=\"0,0,96,96\" ViewboxUnits=\"Absolute\" Viewport=\"96,200,302,350\" ViewportUnits=\"Absolute\""
         " TileMode=\"" + tile + "\"/></Path.Fill></Path>" + glyphs + "</FixedPage>";
}

void convert(const std::string& bytes) {
  if (bytes.empty()) return;
  const unsigned flags = static_cast<unsigned char>(bytes[0]);
  size_t imageSize = 0;
  for (size_t i = 0; i < 3 && 1 + i < bytes.size(); ++i) imageSize |= size_t(static_cast<unsigned char>(bytes[1 + i])) << (8 * i);
  const std::string rest = bytes.size() > 4 ? bytes.substr(4) : std::string();
  const std::string image = rest.substr(0, imageSize);
  const std::string font = rest.substr(image.size());

  const std::string fontPart = (flags & 4) ? std::string("Resources/") + kFontGuid + ".odttf" : "Resources/font.ttf";
  const std::string imagePart = std::string("Resources/") + kImageNames[flags & 3];
  testsupport::ZipWriter zip;
  zip.add(fontPart, (flags & 4) ? testsupport::odttfObfuscated(font, fontPart) : font);
  zip.add(imagePart, image);
  testsupport::addXpsPackage(zip, {{816, 1056, pageMarkup(flags, fontPart, imagePart)}},
                             {{"odttf", "application/vnd.ms-package.obfuscated-opentype"},
                              {"ttf", "application/vnd.ms-opentype"},
                              {"jpg", "image/jpeg"},
                              {"png", "image/png"},
                              {"tif", "image/tiff"},
                              {"wdp", "image/vnd.ms-photo"}});
  const std::string package = zip.bytes();
  const auto source = testsupport::writeFuzzInput("input.xps", reinterpret_cast<const std::uint8_t*>(package.data()),
                                                  package.size());
  testsupport::convertXpsKeepingPromises(source, testsupport::fuzzScratch() / "out.pdf");
}

std::string packageInScratch(const std::uint8_t* data, std::size_t size) {
  return testsupport::writeFuzzInput("sample.xps", data, size).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = (foundation::setLogSink([](const foundation::LogRecord&) {}), true);
  (void)quiet;
  if (isPackage(data, size)) {
    const std::string package = packageInScratch(data, size);
    for (int variant = 0; variant < 3; ++variant) convert(fromPackage(package, variant));
    return 0;
  }
  convert(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

// A sample package is mutated in the input form.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
  if (isPackage(data, size)) {
    const std::string form = fromPackage(packageInScratch(data, size), static_cast<int>(seed % 3));
    if (!form.empty()) {
      size = std::min(form.size(), maxSize);
      std::memcpy(data, form.data(), size);
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}
