/*
 * Writes a PDF file as it goes: each page's image layers and invisible text are written as objects
 * as soon as addPage is called, while the shared font, catalogue, page tree and cross-reference
 * table are written by finish. Images are encoded beforehand by CcittG4Encoder (bitonal rows
 * through libtiff into an in-memory TIFF, from which the single strip's bytes are taken) or
 * JpegEncoder (libjpeg into a string), each driven as start, addRows until every row is in, then
 * finish. Object numbers come from newObject, with 1 and 2 reserved by open for the catalogue and
 * page tree; beginObject records each object's byte offset in offsets_, which finish turns into
 * the xref. Text codes live in codes_ and are shared by all pages, so the ToUnicode map can only
 * be written after the last page. Once a write fails, ok_ is cleared and every later write does
 * nothing.
 */
#include "platform/djvukit/PdfWriter.h"

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/foundation/log.h"

namespace djvukit {

namespace {

// Locale-independent number text.
std::string num(double v) {
  char buf[32];
  // to_chars ignores the C locale, so the decimal separator is always a point, with exactly three
  // decimals.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  std::string s(buf, r.ptr);
  // A point is always present with fixed precision 3, so trimming never touches integer digits:
  // 12.500 becomes 12.5 and 3.000 becomes 3.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.0004 prints as -0.000 and trims to -0, which is written as 0.
  if (s == "-0") s = "0";
  return s;
}

// Integers such as the xref offset take this overload, so they never pass through the
// three-decimal path.
std::string num(long v) { return std::to_string(v); }

// The ToUnicode map of the codes given out: code -> character, as UTF-16.
std::string toUnicodeCMap(const std::map<char32_t, unsigned>& codes) {
  // The code space is two bytes wide, 0000 to FFFF, matching the two bytes that addPage emits per
  // glyph.
  std::string s =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // The map is inverted so entries come out in code order; codes are given out from 1 upward, so
  // this is also the order of first use.
  std::vector<std::pair<unsigned, char32_t>> byCode;
  for (const auto& [c, code] : codes) byCode.emplace_back(code, c);
  std::sort(byCode.begin(), byCode.end());
  char line[48];
  // Entries go in blocks of at most 100 per bfchar block; 250 codes give blocks of 100, 100 and
  // 50.
  for (size_t i = 0; i < byCode.size(); i += 100) {
    const size_t n = std::min<size_t>(100, byCode.size() - i);
    s += std::to_string(n) + " beginbfchar\n";
    for (size_t j = i; j < i + n; ++j) {
      const auto [code, c] = byCode[j];
      // Characters beyond U+FFFF become a UTF-16 surrogate pair: U+1F600 gives v = 0xF600, high
      // 0xD800 + 0x3D = 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
      if (c > 0xFFFF) {
        const char32_t v = c - 0x10000;
        std::snprintf(line, sizeof line, "<%04X> <%04X%04X>\n", code, 0xD800u + unsigned(v >> 10), 0xDC00u + unsigned(v & 0x3FF));
      } else {
        std::snprintf(line, sizeof line, "<%04X> <%04X>\n", code, unsigned(c));
      }
      s += line;
    }
    s += "endbfchar\n";
  }
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return s;
}

// ---- CCITT group 4 through libtiff, in memory ---------------------------------------------

struct MemTiff {
  // The TIFF file being built; pos is the shared read/write position and may lie past the end
  // after a seek.
  std::string data;
  toff_t pos = 0;
};

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<MemTiff*>(h);
  // A read at or past the end returns 0 bytes.
  if (m->pos >= m->data.size()) return 0;
  const tsize_t n = std::min<tsize_t>(size, static_cast<tsize_t>(m->data.size() - m->pos));
  std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(n));
  m->pos += static_cast<toff_t>(n);
  return n;
}
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<MemTiff*>(h);
  // A write past the end grows the buffer, zero-filling any gap that a seek beyond the end left.
  if (m->pos + size > m->data.size()) m->data.resize(static_cast<size_t>(m->pos + size));
  std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(size));
  m->pos += static_cast<toff_t>(size);
  return size;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemTiff*>(h);
  // Any whence other than SEEK_SET or SEEK_CUR is treated as counting from the current size.
  if (whence == SEEK_SET) m->pos = off;
  else if (whence == SEEK_CUR) m->pos += off;
  else m->pos = m->data.size() + off;
  return m->pos;
}
// Closing releases nothing: the bytes stay in MemTiff, which finish reads after the flush.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemTiff*>(h)->data.size(); }
// Returning 0 reports that mapping is unavailable, so libtiff reads through memRead instead.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

std::string formatted(const char* module, const char* fmt, va_list ap) {
  // Messages longer than 511 characters are cut short by vsnprintf.
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // With a non-empty module M and text T, the result is "M: T".
  return module && *module ? std::string(module) + ": " + text : std::string(text);
}

// The handle's own handlers: libtiff's process-wide ones, which another library may replace
// for a while from another thread, are never called for it.
int keepError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* error = static_cast<std::string*>(user);
  // Only the first error is kept; start clears error_, so it holds the first error of the current
  // encoding.
  if (error->empty()) *error = formatted(module, fmt, ap);
  return 1;
}
int logWarning(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
  // Warnings only go to the log; they do not fail the encoding.
  foundation::log(foundation::LogLevel::Warning, "djvukit", "libtiff: " + formatted(module, fmt, ap));
  return 1;
}

// ---- JPEG through libjpeg -----------------------------------------------------------------

struct JpegError {
  // mgr must be the first member: libjpeg hands it back as c->err, and jpegFail casts that pointer
  // to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the setjmp of
// whichever encoder call is running.
void jpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

}  // namespace

std::string deflate(const std::string& in, int level) {
  // compressBound gives room for the worst case; out is then shrunk to the bytes zlib actually
  // wrote.
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(), level) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

struct CcittG4Encoder::State {
  MemTiff memory;
  TIFF* tiff = nullptr;
  int height = 0;
  int row = 0;
  bool ok = false;
  std::string scratch;  // libtiff may change the row it is given
  // The handle is closed whenever the State goes, whether or not finish succeeded.
  ~State() {
    if (tiff) TIFFClose(tiff);
  }
};

CcittG4Encoder::CcittG4Encoder() = default;
CcittG4Encoder::~CcittG4Encoder() = default;

bool CcittG4Encoder::start(int width, int height) {
  error_.clear();
  // A fresh State discards any earlier unfinished encoding and closes its handle.
  state_ = std::make_unique<State>();
  State& s = *state_;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &error_);
  TIFFOpenOptionsSetWarningHandlerExtR(options, logWarning, nullptr);
  s.tiff = TIFFClientOpenExt("g4", "w", &s.memory, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap,
                             options);
  TIFFOpenOptionsFree(options);
  if (!s.tiff) return false;
  // MINISWHITE makes a 1 bit black in the rows given. With one strip covering all rows, finish can
  // take the page's whole code as a single byte range.
  const bool set = TIFFSetField(s.tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
                   TIFFSetField(s.tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
                   TIFFSetField(s.tiff, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(s.tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                   TIFFSetField(s.tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
                   TIFFSetField(s.tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
                   TIFFSetField(s.tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
                   TIFFSetField(s.tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height)) &&
                   TIFFSetField(s.tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (!set) return false;
  s.height = height;
  // One packed row: a width of 10 needs (10 + 7) / 8 = 2 bytes.
  s.scratch.assign((static_cast<size_t>(width) + 7) / 8, '\0');
  s.ok = true;
  return true;
}

bool CcittG4Encoder::addRows(const unsigned char* rows, int count, size_t rowBytes) {
  if (!state_ || !state_->ok) return false;
  State& s = *state_;
  for (int y = 0; y < count && s.ok; ++y, ++s.row) {
    // Exactly one packed row is copied from each rowBytes stride, so rowBytes must be at least
    // (width + 7) / 8, and any padding beyond that is ignored.
    std::memcpy(s.scratch.data(), rows + static_cast<size_t>(y) * rowBytes, s.scratch.size());
    // A row beyond the height fails without reaching libtiff; TIFFWriteScanline returns 1 on
    // success.
    s.ok = s.row < s.height && TIFFWriteScanline(s.tiff, s.scratch.data(), static_cast<uint32_t>(s.row), 0) == 1;
  }
  return s.ok;
}

bool CcittG4Encoder::finish(std::string* out) {
  // Fails unless exactly height rows went in; the state is kept then.
  if (!state_ || !state_->ok || state_->row != state_->height) return false;
  State& s = *state_;
  // Flushes the strip's code but keeps the directory, whose strip fields say where it is.
  bool ok = TIFFFlushData(s.tiff) == 1;
  if (ok) {
    // The one strip holds the whole page's code.
    toff_t* offsets = nullptr;
    toff_t* counts = nullptr;
    // The strip's offset and size locate its bytes; the range is checked against the buffer before
    // anything is copied, so the TIFF header and directory are left behind.
    ok = TIFFGetField(s.tiff, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(s.tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) &&
         offsets && counts && offsets[0] + counts[0] <= s.memory.data.size();
    if (ok) out->assign(s.memory.data, static_cast<size_t>(offsets[0]), static_cast<size_t>(counts[0]));
  }
  // After this, addRows and finish fail until start is called again.
  state_.reset();
  return ok;
}

struct JpegEncoder::State {
  jpeg_compress_struct c;
  JpegError err;
  // The code goes to `code` through `chunk`.
  jpeg_destination_mgr destination;
  std::string code;
  // Output buffer that libjpeg fills; it is appended to code each time it fills up and once at the
  // end.
  unsigned char chunk[16384];
  // Lets the destructor destroy only a compressor that was actually created.
  bool created = false;
  bool ok = false;
  ~State() {
    if (created) jpeg_destroy_compress(&c);
  }
  // client_data is pointed at the State in start, so these static callbacks can find their
  // buffers.
  static State* of(j_compress_ptr c) { return reinterpret_cast<State*>(c->client_data); }
  static void begin(j_compress_ptr c) {
    c->dest->next_output_byte = of(c)->chunk;
    c->dest->free_in_buffer = sizeof chunk;
  }
  static boolean full(j_compress_ptr c) {
    // libjpeg calls this only when the chunk is full, so all of it is code; returning TRUE tells
    // libjpeg the buffer has been emptied.
    of(c)->code.append(reinterpret_cast<const char*>(of(c)->chunk), sizeof chunk);
    begin(c);
    return TRUE;
  }
  static void end(j_compress_ptr c) {
    // Keeps only the used part of the last chunk: with 4000 bytes still free, 16384 - 4000 = 12384
    // bytes are appended.
    of(c)->code.append(reinterpret_cast<const char*>(of(c)->chunk), sizeof chunk - c->dest->free_in_buffer);
  }
};

JpegEncoder::JpegEncoder() = default;
JpegEncoder::~JpegEncoder() = default;

bool JpegEncoder::start(int width, int height, int components, int quality) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.c.err = jpeg_std_error(&s.err.mgr);
  // Installed before jpeg_create_compress, so a failure while creating also jumps back here.
  s.err.mgr.error_exit = jpegFail;
  if (setjmp(s.err.jump)) {
    s.ok = false;
    return false;
  }
  jpeg_create_compress(&s.c);
  s.created = true;
  s.c.client_data = &s;
  s.destination.init_destination = State::begin;
  s.destination.empty_output_buffer = State::full;
  s.destination.term_destination = State::end;
  s.c.dest = &s.destination;
  s.c.image_width = static_cast<JDIMENSION>(width);
  s.c.image_height = static_cast<JDIMENSION>(height);
  s.c.input_components = components;
  // One component is grey; any other count is taken as RGB.
  s.c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.c);
  // TRUE restricts the quantisation tables to baseline values.
  jpeg_set_quality(&s.c, quality, TRUE);
  jpeg_start_compress(&s.c, TRUE);
  s.ok = true;
  return true;
}

bool JpegEncoder::addRows(const unsigned char* rows, int count, size_t rowBytes) {
  if (!state_ || !state_->ok) return false;
  State& s = *state_;
  // Each call sets the jump target again, because the one set in start becomes invalid once start
  // returns.
  if (setjmp(s.err.jump)) {
    s.ok = false;
    return false;
  }
  for (int y = 0; y < count; ++y) {
    // Rows past the image height fail here, before libjpeg ever sees them.
    if (s.c.next_scanline >= s.c.image_height) {
      s.ok = false;
      return false;
    }
    JSAMPROW row = const_cast<JSAMPROW>(rows + static_cast<size_t>(y) * rowBytes);
    jpeg_write_scanlines(&s.c, &row, 1);
  }
  return true;
}

bool JpegEncoder::finish(std::string* out) {
  // Requires every row to have been written.
  if (!state_ || !state_->ok || state_->c.next_scanline != state_->c.image_height) return false;
  State& s = *state_;
  if (setjmp(s.err.jump)) {
    state_.reset();
    return false;
  }
  // This calls term_destination, which appends the last partial chunk before code is moved out.
  jpeg_finish_compress(&s.c);
  *out = std::move(s.code);
  state_.reset();
  return true;
}

// ---- writer -------------------------------------------------------------------------------

PdfWriter::~PdfWriter() { abandon(); }

bool PdfWriter::open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  // Objects 1 and 2 are reserved: every page names 2 as its parent long before finish writes that
  // object.
  offsets_.assign(2, -1);  // 1: catalogue, 2: page tree
  // The second line's bytes above 127 mark the file as holding binary data.
  write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  return ok_;
}

void PdfWriter::abandon() {
  // Closes without writing a trailer; the destructor calls this, so an unfinished writer still
  // closes its file.
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void PdfWriter::write(const std::string& s) {
  if (!file_ || !ok_) return;
  if (std::fwrite(s.data(), 1, s.size(), file_) != s.size()) ok_ = false;
  // offset_ is the byte position in the file; beginObject records it for the xref.
  offset_ += static_cast<long>(s.size());
}

int PdfWriter::newObject() {
  // Object numbers are 1-based positions in offsets_, so the first call after open returns 3; its
  // offset stays -1 until beginObject runs.
  offsets_.push_back(-1);
  return static_cast<int>(offsets_.size());
}

void PdfWriter::beginObject(int number) {
  offsets_[static_cast<size_t>(number - 1)] = offset_;
  write(std::to_string(number) + " 0 obj\n");
}

void PdfWriter::writeStream(int number, const std::string& dict, const std::string& data) {
  beginObject(number);
  write("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
  write(data);
  write("\nendstream\nendobj\n");
}

int PdfWriter::fontObject() {
  // Written by finish(), once every code is known.
  if (!font_) font_ = newObject();
  return font_;
}

void PdfWriter::writeFont() {
  const int cid = newObject();
  const int descriptor = newObject();
  const int cmap = newObject();
  // Type0 with Identity-H makes each two-byte code its own CID, mapped straight to a glyph index.
  // No font program is embedded, and DW 500 makes every glyph half a text unit wide, which
  // addPage's scaling relies on.
  beginObject(font_);
  write("<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /DescendantFonts [" +
        std::to_string(cid) + " 0 R] /ToUnicode " + std::to_string(cmap) + " 0 R >>\nendobj\n");
  beginObject(cid);
  write("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
        std::to_string(descriptor) + " 0 R /DW 500 /CIDToGIDMap /Identity >>\nendobj\n");
  beginObject(descriptor);
  write("<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
        "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>\nendobj\n");
  // The map is written after the last page, so codes_ holds every code any page used.
  writeStream(cmap, "/Filter /FlateDecode", deflate(toUnicodeCMap(codes_)));
}

void PdfWriter::writeImage(int number, const PdfImage& image, bool imageMask, bool smooth, int mask) {
  std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                     std::to_string(image.height);
  switch (image.kind) {
    case PdfImage::Kind::CcittG4:
      // Decoded, black is 0: what an image mask paints.
      dict += std::string(imageMask ? " /ImageMask true" : " /ColorSpace /DeviceGray") +
              " /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(image.width) +
              " /Rows " + std::to_string(image.height) + " >>";
      break;
    case PdfImage::Kind::JpegGray: dict += " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"; break;
    case PdfImage::Kind::JpegRgb: dict += " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode"; break;
    case PdfImage::Kind::FlateRgb: dict += " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"; break;
  }
  // Only the background asks for interpolation.
  if (smooth) dict += " /Interpolate true";
  // A stencil mask: the foreground image shows only where the mask decodes to 0, that is, where it
  // is black.
  if (mask) dict += " /Mask " + std::to_string(mask) + " 0 R";
  writeStream(number, dict, image.data);
}

bool PdfWriter::addPage(double widthPt, double heightPt, int rotation, const PdfPageLayers& layers,
                        const std::vector<PdfWord>& words) {
  if (!file_) return false;
  const int page = newObject();
  const int contents = newObject();
  // Each layer fills the page.
  const std::string fill = "q " + num(widthPt) + " 0 0 " + num(heightPt) + " 0 0 cm ";
  std::string content, xobjects;
  // Writes the image object at once and adds "/Name n 0 R" to the page's XObject resources.
  auto image = [&](const char* name, const PdfImage& image, bool imageMask, bool smooth, int mask) {
    const int number = newObject();
    writeImage(number, image, imageMask, smooth, mask);
    xobjects += std::string(" /") + name + " " + std::to_string(number) + " 0 R";
  };
  // Paint order is background, then each stencil in its colour, then the masked foreground; each
  // later layer covers the earlier ones.
  if (!layers.background.empty()) {
    image("Bg", layers.background, false, true, 0);
    content += fill + "/Bg Do Q\n";
  }
  for (size_t i = 0; i < layers.stencils.size(); ++i) {
    const PdfStencil& stencil = layers.stencils[i];
    const std::string name = "Mk" + std::to_string(i);
    image(name.c_str(), stencil.mask, true, false, 0);
    const unsigned char* c = stencil.colour;
    // Colour bytes become fractions: (255, 128, 0) gives "1 0.502 0 rg".
    content += fill + num(c[0] / 255.0) + " " + num(c[1] / 255.0) + " " + num(c[2] / 255.0) + " rg /" + name + " Do Q\n";
  }
  // The foreground is drawn only when both its image and its mask are present.
  if (!layers.foreground.empty() && !layers.foregroundMask.empty()) {
    const int mask = newObject();
    writeImage(mask, layers.foregroundMask, true, false, 0);
    image("Fg", layers.foreground, false, false, mask);
    content += fill + "/Fg Do Q\n";
  }
  auto drawn = [](const PdfWord& w) { return !w.text.empty() && w.x1 > w.x0 && w.y1 > w.y0; };
  // Index of the last drawn word, or words.size() when there is none; that word gets no trailing
  // space.
  size_t last = words.size();
  for (size_t i = 0; i < words.size(); ++i)
    if (drawn(words[i])) last = i;
  bool text = false;
  // The codes go into a literal string as bytes, escaped where the string's syntax needs it (a
  // bare carriage return would be read as a line feed).
  auto codeByte = [&](unsigned char b) {
    if (b == '(' || b == ')' || b == '\\') {
      content += '\\';
      content += static_cast<char>(b);
    } else if (b == '\r') {
      content += "\\r";
    } else {
      content += static_cast<char>(b);
    }
  };
  auto glyph = [&](char32_t c) {
    // Values that are not Unicode scalar values become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    auto it = codes_.find(c);
    if (it == codes_.end()) {
      if (codes_.size() >= 0xFFFF) return;  // two-byte codes are all given out
      // Codes start at 1 and follow first use across all pages, so the first character ever drawn
      // gets 0x0001.
      it = codes_.emplace(c, static_cast<unsigned>(codes_.size() + 1)).first;
    }
    // Big-endian, two bytes per glyph: code 0x0102 is written as bytes 01 then 02.
    codeByte(static_cast<unsigned char>(it->second >> 8));
    codeByte(static_cast<unsigned char>(it->second));
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const PdfWord& w = words[i];
    if (!drawn(w)) continue;
    if (!text) {
      // Render mode 3 paints nothing, so the text can be searched but is not seen; size 1 leaves
      // all scaling to each word's Tm.
      content += "BT 3 Tr /F0 1 Tf\n";
      text = true;
    }
    // Each glyph is half a text unit wide: the word fills its box. Every word but the last is
    // followed by a space, so that a text reader never joins two words; where the next word
    // of the line begins inside this one's box, the space too is inside it, leaving a gap.
    double x1 = w.x1;
    size_t glyphs = w.text.size();
    size_t next = i + 1;
    while (next < words.size() && !drawn(words[next])) ++next;
    if (i != last) {
      const PdfWord& n = words[next];
      // Same line when the vertical overlap exceeds half the shorter height: boxes at y 100–120
      // and 105–125 overlap by 15, which is more than 10.
      const bool sameLine = std::min(w.y1, n.y1) - std::max(w.y0, n.y0) > 0.5 * std::min(w.y1 - w.y0, n.y1 - n.y0);
      // For a word spanning x 10–50 followed by one that starts at 42, the box ends at 42 and the
      // space is counted as a glyph.
      if (sameLine && n.x0 > w.x0 && n.x0 <= w.x1) {
        x1 = n.x0;
        ++glyphs;
      }
    }
    const double size = w.y1 - w.y0;
    // Continuing that example with the text "cat": 4 glyphs over 42 - 10 = 32 points gives a scale
    // of 32 / 2 = 16, so each glyph is 8 points wide and the space ends at 42.
    const double scaleX = (x1 - w.x0) / (0.5 * static_cast<double>(glyphs));
    // The baseline sits 0.2 of the box height above its bottom, matching the descriptor's descent
    // of -200 in 1000.
    content += num(scaleX) + " 0 0 " + num(size) + " " + num(w.x0) + " " + num(w.y0 + 0.2 * size) + " Tm (";
    for (char32_t c : w.text) glyph(c);
    if (i != last) glyph(U' ');
    content += ") Tj\n";
  }
  if (text) content += "ET\n";
  // The font is only reserved and referenced when the page has text.
  const int font = text ? fontObject() : 0;
  writeStream(contents, "/Filter /FlateDecode", deflate(content));

  beginObject(page);
  std::string resources = "<<";
  if (!xobjects.empty()) resources += " /XObject <<" + xobjects + " >>";
  if (font) resources += " /Font << /F0 " + std::to_string(font) + " 0 R >>";
  resources += " >>";
  write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(widthPt) + " " + num(heightPt) + "] /Resources " +
        resources + (rotation ? " /Rotate " + std::to_string(rotation) : std::string()) + " /Contents " +
        std::to_string(contents) + " 0 R >>\nendobj\n");
  pages_.push_back(page);
  // Each page leaves the process as it is written.
  if (ok_ && std::fflush(file_) != 0) ok_ = false;
  return ok_;
}

bool PdfWriter::finish() {
  if (!file_) return false;
  if (font_) writeFont();
  beginObject(1);
  write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  beginObject(2);
  std::string kids;
  // Kids follow the order in which addPage was called.
  for (int p : pages_) kids += std::to_string(p) + " 0 R ";
  write("<< /Type /Pages /Count " + std::to_string(pages_.size()) + " /Kids [" + kids + "] >>\nendobj\n");
  const long xref = offset_;
  // Entry 0 is the free head of the list; then there is one entry per object number.
  write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
  char line[32];
  for (long o : offsets_) {
    // Every entry is exactly 20 bytes: a 10-digit offset, a space, 00000, a space, n, a space and
    // a newline.
    std::snprintf(line, sizeof line, "%010ld 00000 n \n", o < 0 ? 0 : o);
    write(line);
  }
  // startxref gives the offset of the "xref" keyword, which was recorded before it was written.
  write("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + num(xref) +
        "\n%%EOF\n");
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  // Succeeds only if every write, the flush and the close all succeeded.
  return ok_ && flushed && closed;
}

}  // namespace djvukit
