// Pictures of drawings: kept out of the page's SVG, drawn from a placeholder's place in the
// rendered page, as stored where PDF holds them so and decoded once otherwise.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libvisio/libvisio.h>
#include <librevenge-stream/librevenge-stream.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "diagramkit/engine/Base64.h"
#include "diagramkit/engine/MakePDF.h"
#include "diagramkit/engine/PageFile.h"
#include "diagramkit/engine/PageGenerator.h"
#include "diagramkit/engine/Pictures.h"
#include "engine_test_support.h"
#include "support/temp_dir.h"
#include "support/visio_builder.h"

namespace {

namespace fs = std::filesystem;

// --- pictures made by the tests ---------------------------------------------------------

// A colour for pixel (x, y) of a picture of w x h: a gradient of its own hue per picture, so
// that a picture drawn mirrored, turned or in another's place shows.
std::array<unsigned char, 3> colourAt(int seed, int x, int y, int w, int h) {
  const int a = 255 * x / std::max(1, w - 1), b = 255 * y / std::max(1, h - 1);
  switch (seed % 4) {
    case 0: return {static_cast<unsigned char>(a), static_cast<unsigned char>(b), 40};
    case 1: return {200, static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
    case 2: return {static_cast<unsigned char>(b), 30, static_cast<unsigned char>(a)};
    default: return {static_cast<unsigned char>(255 - a), static_cast<unsigned char>(b), static_cast<unsigned char>(a / 2)};
  }
}

std::string pngChunk(const std::string& type, const std::string& body) {
  std::string out;
  auto put32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s & 0xff);
  };
  put32(static_cast<std::uint32_t>(body.size()));
  out += type + body;
  const std::string typed = type + body;
  put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  return out;
}

struct PngSpec {
  int width = 40, height = 30;
  int colourType = 2;  // 0 gray, 2 RGB, 3 palette, 6 RGBA
  int depth = 8;
  bool interlaced = false;  // written as Adam7 only in name: every pass but the first is empty
  int seed = 0;
};

// A PNG as the spec says. An "interlaced" picture is 1 x 1 (all seven passes but the first
// empty), which decoders read as a one-pixel picture.
std::string png(const PngSpec& s) {
  const int w = s.interlaced ? 1 : s.width, h = s.interlaced ? 1 : s.height;
  std::string rows;
  std::string palette;
  if (s.colourType == 3) {
    for (int i = 0; i < (1 << s.depth); ++i) {
      const auto c = colourAt(s.seed, i, i, 1 << s.depth, 1 << s.depth);
      palette.append(reinterpret_cast<const char*>(c.data()), 3);
    }
  }
  for (int y = 0; y < h; ++y) {
    rows += '\0';
    std::string row;
    int bits = 0, acc = 0;
    for (int x = 0; x < w; ++x) {
      const auto c = colourAt(s.seed, x, y, w, h);
      if (s.colourType == 2) row.append(reinterpret_cast<const char*>(c.data()), 3);
      if (s.colourType == 6) {
        row.append(reinterpret_cast<const char*>(c.data()), 3);
        row += static_cast<char>(x < w / 2 ? 0 : 255);  // the left half transparent
      }
      if (s.colourType == 0) row += static_cast<char>(c[0]);
      if (s.colourType == 3) {
        acc = acc << s.depth | ((x + y) % (1 << s.depth));
        bits += s.depth;
        if (bits == 8) {
          row += static_cast<char>(acc);
          bits = acc = 0;
        }
      }
    }
    if (bits > 0) row += static_cast<char>(acc << (8 - bits));
    rows += row;
  }
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  z.resize(size);
  std::string header;
  for (int v : {w, h}) {
    for (int sh = 24; sh >= 0; sh -= 8) header += static_cast<char>(static_cast<unsigned>(v) >> sh & 0xff);
  }
  header += static_cast<char>(s.depth);
  header += static_cast<char>(s.colourType);
  header += std::string("\0\0", 2);
  header += static_cast<char>(s.interlaced ? 1 : 0);
  std::string out = "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header);
  if (!palette.empty()) out += pngChunk("PLTE", palette);
  return out + pngChunk("IDAT", z) + pngChunk("IEND", "");
}

// A JPEG of 1 (gray), 3 (RGB) or 4 (CMYK) components, by libjpeg.
std::string jpeg(int components, int seed, int w = 48, int h = 32) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w * components));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto col = colourAt(seed, x, y, w, h);
      for (int k = 0; k < components; ++k) row[static_cast<std::size_t>(x * components + k)] = k < 3 ? col[static_cast<std::size_t>(k)] : 20;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

// A device-independent bitmap (no file header) of 24 bits or 8 bits with a palette.
std::string dib(int bits, int seed, int w = 36, int h = 20) {
  std::string palette;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      const auto c = colourAt(seed, i, 255 - i, 256, 256);
      palette += static_cast<char>(c[2]);
      palette += static_cast<char>(c[1]);
      palette += static_cast<char>(c[0]);
      palette += '\0';
    }
  }
  std::string body;
  for (int y = h - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const auto c = colourAt(seed, x, y, w, h);
      if (bits == 24) row += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
      else row += static_cast<char>((x * 7 + y * 3) % 256);
    }
    row.resize((row.size() + 3) & ~std::size_t{3}, '\0');
    body += row;
  }
  std::string header(40, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) header[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xff);
  };
  put(0, 40, 4);
  put(4, static_cast<std::uint32_t>(w), 4);
  put(8, static_cast<std::uint32_t>(h), 4);
  put(12, 1, 2);
  put(14, static_cast<std::uint32_t>(bits), 2);
  put(20, static_cast<std::uint32_t>(body.size()), 4);
  put(32, bits == 8 ? 256 : 0, 4);
  return header + palette + body;
}

// The same as a BMP file: the reader adds this header to a drawing's DIB.
std::string bmpFile(const std::string& dibBytes, std::uint32_t dataOffset) {
  std::string h = "BM";
  for (std::uint32_t v : {static_cast<std::uint32_t>(dibBytes.size() + 14), 0u, dataOffset + 14}) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i) & 0xff);
  }
  return h + dibBytes;
}

// --- drawings -----------------------------------------------------------------------------

struct Foreign {
  std::string compression;  // "PNG", "JPEG", "BMP" (a DIB)
  std::string bytes;
  double x, y, w, h;  // inches, pin at the middle; y up
  double angle = 0;   // radians
  bool flipX = false;
};

std::string vdxWithPictures(const std::vector<Foreign>& pictures, double pageW, double pageH) {
  std::string shapes;
  int id = 1;
  for (const Foreign& f : pictures) {
    auto n = [](double v) { return std::to_string(v); };
    shapes += "<Shape ID=\"" + std::to_string(id++) + "\" Type=\"Foreign\"><XForm><PinX>" + n(f.x) + "</PinX><PinY>" +
              n(f.y) + "</PinY><Width>" + n(f.w) + "</Width><Height>" + n(f.h) + "</Height><LocPinX>" + n(f.w / 2) +
              "</LocPinX><LocPinY>" + n(f.h / 2) + "</LocPinY><Angle>" + n(f.angle) + "</Angle><FlipX>" +
              (f.flipX ? "1" : "0") + "</FlipX></XForm><Foreign><ImgOffsetX>0</ImgOffsetX><ImgOffsetY>0</ImgOffsetY>"
              "<ImgWidth>" + n(f.w) + "</ImgWidth><ImgHeight>" + n(f.h) + "</ImgHeight></Foreign>"
              "<ForeignData ForeignType=\"Bitmap\" CompressionType=\"" + f.compression + "\">" +
              diagramkit::base64(f.bytes) + "</ForeignData></Shape>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VisioDocument xmlns=\"http://schemas.microsoft.com/visio/2003/core\">"
         "<Pages><Page ID=\"0\" NameU=\"P\" Name=\"P\"><PageSheet><PageProps><PageWidth>" + std::to_string(pageW) +
         "</PageWidth><PageHeight>" + std::to_string(pageH) + "</PageHeight></PageProps></PageSheet><Shapes>" + shapes +
         "</Shapes></Page></Pages></VisioDocument>\n";
}

// The drawing's first page as libvisio writes it, its pictures in it, rendered on its own:
// how the pictures looked before they were kept out of the page.
fs::path referencePdf(const fs::path& drawing, const fs::path& out) {
  librevenge::RVNGStringVector pages;
  {
    librevenge::RVNGFileStream stream(drawing.c_str());
    diagramkit::PageGenerator generator(pages, "svg");
    EXPECT_TRUE(libvisio::VisioDocument::parse(&stream, &generator));
  }
  EXPECT_FALSE(pages.empty());
  const fs::path page = out.parent_path() / "reference.svg";
  EXPECT_TRUE(diagramkit::writePageFile(page, std::string_view(pages[0].cstr(), pages[0].size())));
  const auto svg = diagramkit::readPageFile(page, nullptr, true);
  EXPECT_TRUE(svg && svg->width && svg->height);
  EXPECT_TRUE(diagramkit::renderPageSVG(svg->svg, *svg->width, *svg->height, out, nullptr, true));
  return out;
}

poppler::image rendered(const fs::path& pdf) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  EXPECT_TRUE(doc);
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  return renderer.render_page(page.get(), 144, 144);
}

// The mean difference of the two renderings in each 12 x 12 pixel tile, at its largest: a
// picture's edge drawn a pixel apart stays far below it, a picture missing, mirrored or in
// another place reaches it.
double worstTile(const poppler::image& a, const poppler::image& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  constexpr int kTile = 12;
  double worst = 0;
  for (int ty = 0; ty + kTile <= a.height(); ty += kTile) {
    for (int tx = 0; tx + kTile <= a.width(); tx += kTile) {
      double sum = 0;
      for (int y = ty; y < ty + kTile; ++y) {
        const auto* ra = reinterpret_cast<const unsigned char*>(a.const_data()) + static_cast<std::ptrdiff_t>(y) * a.bytes_per_row();
        const auto* rb = reinterpret_cast<const unsigned char*>(b.const_data()) + static_cast<std::ptrdiff_t>(y) * b.bytes_per_row();
        for (int x = tx * 4; x < (tx + kTile) * 4; ++x) {
          if (x % 4 != 3) sum += std::abs(ra[x] - rb[x]);
        }
      }
      worst = std::max(worst, sum / (kTile * kTile * 3));
    }
  }
  return worst;
}

struct ListedImage {
  int width = 0, height = 0;
  std::string type, encoding;
  int object = 0;
};

// What `pdfimages -list` says of each image of the PDF, in drawing order.
std::vector<ListedImage> listedImages(const fs::path& pdf) {
  const std::string out = enginetest::commandOutput("pdfimages -list " + enginetest::shellQuoted(pdf) + " 2>/dev/null");
  std::vector<ListedImage> images;
  static const std::regex line(R"(^\s*\d+\s+\d+\s+(\w+)\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+(\w+)\s+\w+\s+(\d+))");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) images.push_back({std::stoi(m[2]), std::stoi(m[3]), m[1], m[4], std::stoi(m[5])});
  }
  return images;
}

// The pixels of a picture as gdk-pixbuf decodes it, RGB rows.
std::string decodedRgb(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  std::string out;
  if (p != nullptr) {
    const int n = gdk_pixbuf_get_n_channels(p);
    for (int y = 0; y < gdk_pixbuf_get_height(p); ++y) {
      const guchar* row = gdk_pixbuf_read_pixels(p) + static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(p);
      for (int x = 0; x < gdk_pixbuf_get_width(p); ++x) out.append(reinterpret_cast<const char*>(row + x * n), 3);
    }
  }
  g_object_unref(loader);
  return out;
}

std::string readWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- tests --------------------------------------------------------------------------------

TEST(Pictures, SizesAreReadFromTheHeaders) {
  const std::string bmpCore = "BM" + std::string(12, '\0') + std::string("\x0c\0\0\0\x21\0\x07\0\x01\0\x18\0", 12);
  std::string bmpTopDown = bmpFile(dib(24, 1, 9, 5), 40);
  bmpTopDown[22] = static_cast<char>(-5);  // a negative height: rows from the top
  for (int i = 23; i < 26; ++i) bmpTopDown[static_cast<std::size_t>(i)] = '\xff';
  const std::vector<std::tuple<const char*, std::string, std::string, std::optional<std::pair<int, int>>>> cases = {
      {"PNG", "image/png", png({40, 30}), std::pair{40, 30}},
      {"baseline JPEG", "image/jpeg", jpeg(3, 0, 48, 32), std::pair{48, 32}},
      {"gray JPEG", "image/jpeg", jpeg(1, 0, 17, 9), std::pair{17, 9}},
      {"BMP", "image/bmp", bmpFile(dib(24, 1, 9, 5), 40), std::pair{9, 5}},
      {"BMP rows from the top", "image/bmp", bmpTopDown, std::pair{9, 5}},
      {"BMP with a core header", "image/bmp", bmpCore, std::pair{33, 7}},
      {"GIF", "image/gif", std::string("GIF89a\x05\0\x03\0", 10) + std::string(20, '\0'), std::pair{5, 3}},
      {"type whose header is not read", "image/tiff", "II*\0" + std::string(40, '\0'), std::nullopt},
      {"PNG cut short", "image/png", png({40, 30}).substr(0, 20), std::nullopt},
      {"JPEG without a frame", "image/jpeg", std::string("\xff\xd8\xff\xd9", 4), std::nullopt},
      {"BMP of no width", "image/bmp", bmpFile(dib(24, 1, 0, 5), 40), std::nullopt},
      {"PNG bytes called JPEG", "image/jpeg", png({40, 30}), std::nullopt},
  };
  for (const auto& [what, type, bytes, size] : cases) {
    SCOPED_TRACE(what);
    const auto found = diagramkit::pictureSize(type, bytes);
    ASSERT_EQ(found.has_value(), size.has_value());
    if (size) {
      EXPECT_EQ(found->width, size->first);
      EXPECT_EQ(found->height, size->second);
    }
  }
}

// A placeholder read back from its own pixels, and from copies padded by the renderer with
// its edge pixels on any side; anything else is no placeholder.
TEST(Pictures, PlaceholdersAreFoundInTheirOwnPixelsAndInPaddedCopies) {
  const std::string png = diagramkit::placeholderPng(0x12A5C3);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_width(p), diagramkit::kPlaceholderWidth);
  ASSERT_EQ(gdk_pixbuf_get_height(p), diagramkit::kPlaceholderHeight);
  auto own = [&](int x, int y) {
    const guchar* px = gdk_pixbuf_read_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return std::string(reinterpret_cast<const char*>(px), 3);
  };
  // The placeholder with `l`, `t`, `r`, `b` copies of its edges added on each side.
  auto padded = [&](int l, int t, int r, int b) {
    std::string out;
    for (int y = 0; y < diagramkit::kPlaceholderHeight + t + b; ++y) {
      for (int x = 0; x < diagramkit::kPlaceholderWidth + l + r; ++x) {
        out += own(std::clamp(x - l, 0, diagramkit::kPlaceholderWidth - 1), std::clamp(y - t, 0, diagramkit::kPlaceholderHeight - 1));
      }
    }
    return out;
  };
  const int w = diagramkit::kPlaceholderWidth, h = diagramkit::kPlaceholderHeight;
  for (const auto& [l, t, r, b] : std::vector<std::array<int, 4>>{{0, 0, 0, 0}, {1, 2, 2, 1}, {3, 0, 0, 3}, {0, 1, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "padded " << l << " " << t << " " << r << " " << b);
    const auto found = diagramkit::readPlaceholder(padded(l, t, r, b), w + l + r, h + t + b);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->index, 0x12A5C3u);
    EXPECT_EQ(found->left, l);
    EXPECT_EQ(found->top, t);
  }
  std::string changed = padded(0, 0, 0, 0);
  changed[2 * 3 + 2] ^= 1;  // a byte of the number
  std::string shuffled = padded(0, 0, 0, 0);
  std::swap(shuffled[0], shuffled[3]);  // two columns swapped
  EXPECT_FALSE(diagramkit::readPlaceholder(changed, w, h));
  EXPECT_FALSE(diagramkit::readPlaceholder(shuffled, w, h));
  EXPECT_FALSE(diagramkit::readPlaceholder(std::string(static_cast<std::size_t>(w * h * 3), '\xA0'), w, h));
  EXPECT_FALSE(diagramkit::readPlaceholder(padded(0, 0, 0, 0), w, h + 1)) << "size and pixels disagree";
  EXPECT_FALSE(diagramkit::readPlaceholder(padded(20, 0, 0, 0), w + 20, h)) << "more padding than a renderer adds";
  g_object_unref(loader);
}

TEST(Pictures, Base64DecodesWhatItEncodesAndRefusesTheRest) {
  for (const std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\x00\x80 binary\n"}) {
    EXPECT_EQ(diagramkit::base64Decode(diagramkit::base64(bytes)), bytes);
  }
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"aGVs\nbG8=\r\n", "hello"}, {"aGVsbG8", "hello"}, {"  ", ""},
      {"aGVs*G8=", std::nullopt}, {"aGVsb", std::nullopt}, {"aGVsbG8=x", std::nullopt}, {"aG===", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(diagramkit::base64Decode(text), bytes) << text;
}

// Every kind of picture comes out where the renderer would have drawn it, with its own pixels:
// JPEG and PNG as they are stored where PDF holds them so, the rest decoded once.
TEST(Pictures, ComeOutWhereTheRendererDrawsThemWithTheirOwnPixels) {
  testsupport::TempDir dir;
  const std::string rgbPng = png({40, 30, 2, 8, false, 0});
  const std::string bmp24 = dib(24, 3), dib8 = dib(8, 1);
  const std::vector<Foreign> pictures = {
      {"PNG", rgbPng, 0.5, 2.6, 0.8, 0.6},
      {"PNG", png({40, 30, 6, 8, false, 1}), 1.5, 2.6, 0.8, 0.6},
      {"PNG", png({24, 16, 3, 4, false, 2}), 2.5, 2.6, 0.9, 0.6},
      {"PNG", png({30, 30, 0, 8, false, 3}), 3.5, 2.6, 0.6, 0.6},
      {"JPEG", jpeg(3, 0), 0.5, 1.6, 0.9, 0.6},
      {"JPEG", jpeg(1, 1), 1.5, 1.6, 0.9, 0.6},
      {"JPEG", jpeg(4, 2), 2.5, 1.6, 0.9, 0.6},
      {"BMP", bmp24, 3.5, 1.6, 0.9, 0.5},
      {"BMP", dib8, 0.5, 0.6, 0.9, 0.5},
      // The first again, turned and mirrored, in a box of other proportions: fitted in the middle.
      {"PNG", rgbPng, 1.7, 0.6, 1.2, 0.5, 0.5, true},
      // Damaged: it draws nothing, the rest of the page is drawn.
      {"PNG", png({40, 30}).substr(0, 40), 3.0, 0.6, 0.6, 0.6},
  };
  const fs::path src = dir.write("pictures.vdx", vdxWithPictures(pictures, 4.2, 3.2));
  const fs::path out = dir / "out.pdf";
  const enginetest::Conversion conv = enginetest::convert(src, out);
  ASSERT_TRUE(enginetest::convertedSoundly(conv, out));

  // Where they are: as before they were kept out of the page.
  EXPECT_LT(worstTile(rendered(out), rendered(referencePdf(src, dir / "reference.pdf"))), 20);

  // What they are. Drawn in order; the first picture drawn twice is one image.
  const std::vector<ListedImage> images = listedImages(out);
  struct Expected {
    int width, height;
    std::string encoding;
  };
  const std::vector<Expected> expected = {
      {40, 30, "image"}, {40, 30, "image"}, {40, 30, "smask"}, {24, 16, "image"}, {30, 30, "image"},
      {48, 32, "jpeg"},  {48, 32, "jpeg"},  {48, 32, "image"}, {36, 20, "image"}, {36, 20, "image"},
      {40, 30, "image"}};
  ASSERT_EQ(images.size(), expected.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(images[i].width, expected[i].width);
    EXPECT_EQ(images[i].height, expected[i].height);
    EXPECT_EQ(expected[i].encoding == "smask" ? images[i].type : images[i].encoding, expected[i].encoding);
  }
  EXPECT_EQ(images.front().object, images.back().object);
  // Stored as they are: the JPEG's bytes, the PNG's rows.
  const std::string pdf = readWhole(out);
  EXPECT_NE(pdf.find(jpeg(3, 0)), std::string::npos);
  EXPECT_NE(pdf.find(jpeg(1, 1)), std::string::npos);
  // Their pixels as the renderer decodes them.
  const fs::path extracted = dir / "images";
  fs::create_directory(extracted);
  ASSERT_EQ(std::system(("pdfimages -png " + enginetest::shellQuoted(out) + " " + enginetest::shellQuoted(extracted / "i")).c_str()), 0);
  const std::vector<std::pair<std::size_t, std::string>> sources = {
      {0, rgbPng}, {3, png({24, 16, 3, 4, false, 2})}, {4, png({30, 30, 0, 8, false, 3})}, {5, jpeg(3, 0)},
      {8, bmpFile(bmp24, 40)}, {9, bmpFile(dib8, 40 + 1024)}};
  for (const auto& [n, bytes] : sources) {
    char name[32];
    std::snprintf(name, sizeof name, "i-%03zu.png", n);
    EXPECT_EQ(decodedRgb(readWhole(extracted / name)), decodedRgb(bytes)) << name;
  }
}

// A placeholder the renderer draws into a raster of its own (inside a filter here) cannot be
// replaced: the page is drawn again with its pictures in it.
TEST(Pictures, APlaceholderDrawnIntoARasterGivesWayToThePicture) {
  testsupport::TempDir dir;
  const fs::path src = dir.write("one.vdx", vdxWithPictures({{"BMP", dib(24, 2, 60, 40), 1, 1, 1.5, 1}}, 2, 2));
  const fs::path out = dir / "out.pdf";
  const enginetest::Conversion conv = enginetest::convert(src, out, [](const enginetest::Conversion& c) {
    const fs::path page = c.workFolder / "0.svg";
    std::string text = readWhole(page);
    const std::size_t image = text.find("<svg:image");
    const std::size_t end = text.find("/>", image);
    ASSERT_NE(end, std::string::npos);
    text.insert(end + 2, "</svg:g>");
    text.insert(image, "<svg:defs><svg:filter id=\"same\"><svg:feOffset dx=\"0\" dy=\"0\"/></svg:filter></svg:defs>"
                       "<svg:g filter=\"url(#same)\">");
    std::ofstream(page, std::ios::binary | std::ios::trunc) << text;
  });
  ASSERT_TRUE(enginetest::convertedSoundly(conv, out));
  EXPECT_LT(worstTile(rendered(out), rendered(referencePdf(src, dir / "reference.pdf"))), 20);
}

// Stencils laid out on their load threads and pictures kept and drawn on the render thread,
// several conversions at once: each comes out whole and as its own.
TEST(Pictures, ConversionsOfStencilsAndPicturesAtOnceKeepToThemselves) {
  testsupport::TempDir dir;
  struct Job {
    fs::path src, out;
    std::vector<std::string> words;  // each on the output
    std::size_t images = 0;          // on the output
    int tag = 0;
    std::atomic<int> announced{-1}, done{0};
    std::atomic<bool> ended{false};
  };
  std::vector<testsupport::VisioPage> birds;
  for (int i = 0; i < 30; ++i) birds.push_back({1, 1, "", "Bird" + std::to_string(i)});
  Job jobs[4];
  for (int i = 0; i < 2; ++i) {
    jobs[i].src = dir.write("birds" + std::to_string(i) + ".vsx", testsupport::vdxDrawing(birds, true));
    jobs[i].words = {"Bird0", "Bird29"};
    std::vector<Foreign> pictures;
    for (int k = 0; k < 6; ++k) {
      pictures.push_back({k % 2 ? "JPEG" : "BMP", k % 2 ? jpeg(3, i * 6 + k) : dib(24, i * 6 + k), 0.5 + k * 0.6, 1, 0.5, 0.4});
    }
    jobs[2 + i].src = dir.write("pictures" + std::to_string(i) + ".vdx", vdxWithPictures(pictures, 4, 2));
    jobs[2 + i].images = pictures.size();
  }
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::vector<foundation::ObserverToken> tokens;
  for (Job& j : jobs) {
    j.out = fs::path(j.src).replace_extension(".pdf");
    tokens.push_back(center.addObserver(VSD_ALL_PAGE_NOTI, &j.tag, [&j](const foundation::Notification& n) {
      j.announced = *n.value<int>(VSD_ALL_PAGE_NUM);
    }));
    tokens.push_back(center.addObserver(END_VSD_PAGE_NOTI, &j.tag, [&j](const foundation::Notification& n) {
      j.done = *n.value<int>(END_VSD_PAGE_NUM);
    }));
    tokens.push_back(center.addObserver(END_VSD_FILE_NOTI, &j.tag, [&j](const foundation::Notification&) { j.ended = true; }));
  }
  foundation::Dispatcher::drainMain();  // the test thread is the main thread
  std::vector<std::thread> loads;
  for (Job& j : jobs) loads.emplace_back([&j] { SVG2PDF::initWithSrc(j.src, j.out, &j.tag)->createPDF(); });
  for (std::thread& t : loads) t.join();
  foundation::Dispatcher::runMainUntil(
      [&] { return std::all_of(std::begin(jobs), std::end(jobs), [](const Job& j) { return j.ended.load(); }); },
      std::chrono::seconds(120));
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.src.filename().string());
    ASSERT_TRUE(j.ended);
    EXPECT_GT(j.announced, 0);
    EXPECT_EQ(j.done, j.announced);
    const std::vector<std::string> words = enginetest::pdfWords(j.out);
    for (const std::string& w : j.words) EXPECT_EQ(std::count(words.begin(), words.end(), w), 1) << w;
    EXPECT_EQ(listedImages(j.out).size(), j.images);
  }
}

// Without every placeholder its page draws found as an image of its own, nothing is appended.
TEST(Pictures, APageMissingAPlaceholderIsNotAppended) {
  testsupport::TempDir dir;
  const std::string svg = "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"100\" height=\"100\" viewBox=\"0 0 100 100\"><svg:image x=\"10\" y=\"10\" width=\"50\" "
                          "height=\"40\" preserveAspectRatio=\"none\" xlink:href=\"" + diagramkit::placeholderUri(7) + "\"/></svg:svg>";
  ASSERT_TRUE(diagramkit::renderPageSVG(svg, 100, 100, dir / "page.pdf"));
  PDFContext ctx(dir / "out.pdf");
  const fs::path picture = dir / "picture.png";
  std::ofstream(picture, std::ios::binary) << png({40, 30});
  const std::vector<std::pair<std::vector<std::uint32_t>, bool>> cases = {{{7, 8}, false}, {{7}, true}};
  for (const auto& [drawn, appended] : cases) {
    PagePictures pictures{drawn, [&](std::uint32_t) { return diagramkit::pdfPicture("image/png", picture); }};
    const int before = ctx.pageCount();
    EXPECT_EQ(MakePDF::addToPdf(ctx, dir / "page.pdf", nullptr, &pictures), appended);
    EXPECT_EQ(pictures.missing, !appended);
    EXPECT_EQ(ctx.pageCount(), before + (appended ? 1 : 0));
  }
}

// The page generator keeps the pictures whose size it reads out of the page when it has
// somewhere to put them: the page draws a placeholder filling the picture's box, fitted to the
// picture's proportions and centred in the box given.
TEST(Pictures, PagesDrawPlaceholdersInPicturesBoxes) {
  struct Case {
    const char* what;
    std::string mimeType, bytes;
    bool sink = true;
    bool placed = true;  // with a box
    // A placeholder (x, y, width, height in points), or nothing: the picture stays in the page.
    std::optional<std::array<double, 4>> placeholder;
  };
  const std::vector<Case> cases = {
      {"PNG in a box of its proportions", "image/png", png({40, 30}), true, true, std::array<double, 4>{72, 144, 144, 108}},
      {"JPEG in a wider box", "image/jpeg", jpeg(3, 0, 40, 30), true, true, std::array<double, 4>{72, 144, 144, 108}},
      {"without a place for pictures", "image/png", png({40, 30}), false, true, std::nullopt},
      {"without a box", "image/png", png({40, 30}), true, false, std::nullopt},
      {"a type whose size is not read", "image/tiff", "II*\0 plenty", true, true, std::nullopt},
      {"bytes that are not of their type", "image/png", "not a PNG at all", true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    librevenge::RVNGStringVector pages;
    diagramkit::PageGenerator generator(pages, "svg");
    std::vector<std::string> kept;
    if (c.sink) {
      generator.setPictureSink([&](const std::string&, std::string bytes) {
        kept.push_back(std::move(bytes));
        return std::optional<std::uint32_t>(0);
      });
    }
    librevenge::RVNGPropertyList page;
    page.insert("svg:width", 8.5);
    page.insert("svg:height", 11.0);
    generator.startPage(page);
    librevenge::RVNGPropertyList picture;
    picture.insert("librevenge:mime-type", c.mimeType.c_str());
    picture.insert("office:binary-data",
                   librevenge::RVNGBinaryData(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()));
    if (c.placed) {
      // A box of 2 x 1.5 inches at (1, 2): a 4:3 picture's own. The wider box of 4 x 1.5 at
      // (0, 2) fits it as 2 x 1.5 in its middle: the same place.
      picture.insert("svg:x", c.what == std::string("JPEG in a wider box") ? 0.0 : 1.0);
      picture.insert("svg:y", 2.0);
      picture.insert("svg:width", c.what == std::string("JPEG in a wider box") ? 4.0 : 2.0);
      picture.insert("svg:height", 1.5);
    }
    generator.drawGraphicObject(picture);
    generator.drawGraphicObject(picture);  // the same picture twice
    generator.endPage();
    ASSERT_EQ(pages.size(), 1u);
    const std::string svg = pages[0].cstr();
    if (!c.placeholder) {
      EXPECT_EQ(svg.find("preserveAspectRatio"), std::string::npos) << svg;
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], c.bytes);
    ASSERT_EQ(generator.pagePictures().size(), 1u);
    EXPECT_EQ(generator.pagePictures()[0], std::vector<std::uint32_t>({0}));
    const auto& [x, y, w, h] = *c.placeholder;
    const std::regex image("<svg:image x=\"([0-9.]+)\" y=\"([0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\" "
                           "preserveAspectRatio=\"none\" xlink:href=\"([^\"]*)\"");
    int count = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), image); it != std::sregex_iterator(); ++it, ++count) {
      EXPECT_NEAR(std::stod((*it)[1]), x, 0.01);
      EXPECT_NEAR(std::stod((*it)[2]), y, 0.01);
      EXPECT_NEAR(std::stod((*it)[3]), w, 0.01);
      EXPECT_NEAR(std::stod((*it)[4]), h, 0.01);
      EXPECT_EQ((*it)[5], diagramkit::placeholderUri(0));
    }
    EXPECT_EQ(count, 2) << svg;
  }
}

}  // namespace
