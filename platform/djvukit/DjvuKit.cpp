#include "platform/djvukit/DjvuKit.h"

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/djvukit/PdfWriter.h"
#include "platform/foundation/core_share.h"
#include "platform/foundation/log.h"
#include "platform/foundation/worker_threads.h"

namespace djvukit {

namespace {

constexpr int kJpegQuality = 75;
// A page whose rendered pixels come to more than this is refused (a 600 dpi A0 colour page comes
// to about 1.7 GB).
constexpr double kMaxPageBytes = 1.0e9;

void logLine(foundation::LogLevel level, const std::string& line) { foundation::log(level, "djvukit", line); }

std::u32string fromUtf8(const char* s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    char32_t c = *p;
    int extra = 0;
    if (c >= 0xF0) { c &= 0x07; extra = 3; }
    else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
    else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
    else if (c >= 0x80) { c = 0xFFFD; }
    ++p;
    for (int i = 0; i < extra; ++i) {
      if ((*p & 0xC0) != 0x80) { c = 0xFFFD; break; }
      c = (c << 6) | (*p++ & 0x3F);
    }
    out.push_back(c);
  }
  return out;
}

// The first line of a djvulibre message, without its leading "[id] " tag or closing stop.
std::string plainMessage(const char* message) {
  std::string s = message;
  s = s.substr(0, s.find('\n'));
  if (!s.empty() && s.front() == '[') {
    const size_t end = s.find("] ");
    if (end != std::string::npos) s.erase(0, end + 2);
  }
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();  // it goes inside a sentence
  return s;
}

// djvulibre makes its process-wide objects on first use without a lock (the message catalogue
// when a context is made; the port caster and the lists of open files and file pools when a
// document is first opened) and sets the program name and the locale whenever a context is
// made. Two conversions doing that at once can crash, leave a catalogue that knows no message
// ("Unrecognized DjVu Message"), or register a document with a port caster that is then
// replaced ("Failed to get data for URL"). So each conversion makes its context and opens its
// document under this lock; the pages are decoded in parallel.
std::mutex& openingMutex() {
  static std::mutex m;
  return m;
}

// Its symbol table is read without a lock and reallocated as it grows: the symbols of the text
// expressions (zone kinds, statuses) are all made under the opening lock, before any page.
void makeTextSymbols() {
  for (const char* name : {"page", "column", "region", "para", "line", "word", "char", "failed", "stopped"})
    miniexp_symbol(name);
}

// The folder a conversion's djvulibre reads from: a private one holding links to the document
// and to the files it is made of, and nothing else.
// - djvulibre keeps, for the life of the process, the file pools of a document that failed to
//   open (a truncated file, say) and hands them by URL to any later document there: that file
//   would fail as before however it changed. A private folder gives each conversion URLs of its
//   own.
// - The files an indirect document names are read only when they are plain files beside it:
//   a name reaching out of the folder ("../../dev/zero") or a FIFO would otherwise be read, and
//   the conversion would never end.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::string& source) : path_(source) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(source, ec);
    std::string folder = (std::filesystem::temp_directory_path(ec) / "lectern-djvu-XXXXXX").string();
    if (ec || ::mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    std::filesystem::create_symlink(absolute, folder_ / absolute.filename(), ec);
    if (ec) return;  // read in place then
    path_ = (folder_ / absolute.filename()).string();
    realFolder_ = absolute.parent_path();
  }
  ~PrivateFolder() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);  // the links, not what they name
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // The document's path for djvulibre.
  const std::string& path() const { return path_; }

  // Lets djvulibre read the document's file `name` beside it (one that is missing is reported
  // missing when its page is read). False for a name that is not one plain file-name component,
  // or that names something other than a file.
  bool admit(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    if (realFolder_.empty()) return true;
    std::error_code ec;
    const auto status = std::filesystem::status(realFolder_ / name, ec);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    if (status.type() != std::filesystem::file_type::regular) return false;
    const auto link = folder_ / name;
    if (!std::filesystem::is_symlink(link, ec)) std::filesystem::create_symlink(realFolder_ / name, link, ec);
    return true;
  }

  // `text` with the private folder's name replaced by the document's folder.
  std::string real(std::string text) const {
    if (realFolder_.empty()) return text;
    const std::string alias = folder_.string(), real = realFolder_.string();
    for (size_t at = text.find(alias); at != std::string::npos; at = text.find(alias, at + real.size()))
      text.replace(at, alias.size(), real);
    return text;
  }

 private:
  std::string path_;
  std::filesystem::path folder_, realFolder_;
};

// One conversion's djvulibre context, document and the errors it reported. The context is the
// conversion's own, so its queue holds only the messages of its own document.
class Session {
 public:
  explicit Session(const std::string& source) : folder_(source) {}
  ~Session() {
    if (document_) ddjvu_document_release(document_);
    if (context_) ddjvu_context_release(context_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Makes the context and opens the document, up to its directory of pages. False with the
  // reason in `why`.
  bool open(std::string* why) {
    std::lock_guard lock(openingMutex());
    makeTextSymbols();
    context_ = ddjvu_context_create("lectern");
    if (!context_) {
      *why = "The DjVu decoder cannot be started";
      return false;
    }
    // Every page is decoded once: a cache of decoded pages would only hold memory.
    document_ = ddjvu_document_create_by_filename_utf8(context_, folder_.path().c_str(), 0);
    if (!document_) {
      drain();
      *why = reason("Not a DjVu document");
      return false;
    }
    while (!ddjvu_document_decoding_done(document_)) waitForMessage();
    drain();
    if (ddjvu_document_decoding_error(document_)) {
      *why = reason("Not a DjVu document");
      return false;
    }
    // The files the document is made of, when they are files of their own.
    const ddjvu_document_type_t type = ddjvu_document_get_type(document_);
    if (type == DDJVU_DOCTYPE_INDIRECT || type == DDJVU_DOCTYPE_OLD_INDEXED) {
      for (int i = 0, n = ddjvu_document_get_filenum(document_); i < n; ++i) {
        ddjvu_fileinfo_t info;
        if (ddjvu_document_get_fileinfo(document_, i, &info) != DDJVU_JOB_OK || !info.id) continue;
        const std::string name = info.id;
        if (!folder_.admit(name)) {
          *why = "The document refers to " + name + ", which is not a file in its folder";
          return false;
        }
      }
    }
    return true;
  }

  ddjvu_document_t* document() const { return document_; }
  // The document's path for djvulibre's tools.
  const std::string& path() const { return folder_.path(); }

  void drain() {
    while (const ddjvu_message_t* m = ddjvu_message_peek(context_)) {
      if (m->m_any.tag == DDJVU_ERROR && m->m_error.message && lastError_.empty())
        lastError_ = folder_.real(plainMessage(m->m_error.message));
      ddjvu_message_pop(context_);
    }
  }
  void waitForMessage() {
    ddjvu_message_wait(context_);
    drain();
  }
  // Forgets the errors reported so far.
  void clearErrors() { lastError_.clear(); }
  // The first error reported since, empty when none.
  const std::string& lastError() const { return lastError_; }
  std::string reason(const std::string& fallback) const { return lastError_.empty() ? fallback : fallback + " (" + lastError_ + ")"; }

 private:
  PrivateFolder folder_;  // outlives the document, whose files are opened as they are needed
  ddjvu_context_t* context_ = nullptr;
  ddjvu_document_t* document_ = nullptr;
  std::string lastError_;
};

// ---- hidden text --------------------------------------------------------------------------

struct TextLeaf {
  std::u32string text;
  int box[4];  // left, bottom, right, top in page pixels
};

bool isBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f'; }

// Lays out leaves that follow one another in one line. Leaves that share one box (and a leaf
// holding several words) share it out among their words by their number of characters, each
// blank between two words taking a character's width, so that no two words lie on each other.
void layOutLine(const std::vector<TextLeaf>& leaves, double scale, std::vector<PdfWord>* words) {
  for (size_t i = 0; i < leaves.size();) {
    size_t j = i + 1;
    while (j < leaves.size() && std::equal(leaves[j].box, leaves[j].box + 4, leaves[i].box)) ++j;
    // The words of the group, and their first cells counting one cell per character.
    std::vector<std::pair<std::u32string, size_t>> parts;
    size_t cells = 0;
    for (size_t k = i; k < j; ++k) {
      const std::u32string& t = leaves[k].text;
      for (size_t p = 0; p < t.size();) {
        while (p < t.size() && isBlank(t[p])) ++p;
        size_t e = p;
        while (e < t.size() && !isBlank(t[e])) ++e;
        if (e > p) {
          if (!parts.empty()) ++cells;  // the blank before this word
          parts.emplace_back(t.substr(p, e - p), cells);
          cells += e - p;
        }
        p = e;
      }
    }
    const int* box = leaves[i].box;
    const double cell = cells ? (box[2] - box[0]) * scale / static_cast<double>(cells) : 0;
    for (auto& [text, first] : parts) {
      PdfWord w;
      w.x0 = box[0] * scale + cell * static_cast<double>(first);
      w.x1 = w.x0 + cell * static_cast<double>(text.size());
      w.y0 = box[1] * scale;
      w.y1 = box[3] * scale;
      w.text = std::move(text);
      words->push_back(std::move(w));
    }
    i = j;
  }
}

// A zone of the text expression: its box, and its text when it holds no deeper zones.
bool readZone(miniexp_t node, TextLeaf* zone, miniexp_t* children) {
  if (!miniexp_consp(node)) return false;
  for (int i = 0; i < 4; ++i) {
    miniexp_t v = miniexp_nth(i + 1, node);
    if (!miniexp_numberp(v)) return false;
    zone->box[i] = miniexp_to_int(v);
  }
  *children = miniexp_cddr(miniexp_cdddr(node));
  if (miniexp_stringp(miniexp_car(*children)) && miniexp_cdr(*children) == miniexp_nil) {
    zone->text = fromUtf8(miniexp_to_str(miniexp_car(*children)));
    *children = miniexp_nil;
  }
  return true;
}

// The words of a text expression in reading order, in PDF points from the bottom left corner.
// The leaves of one zone (words, or lines where the text goes no deeper) are laid out as one
// line.
void collectWords(miniexp_t node, double scale, std::vector<PdfWord>* words) {
  TextLeaf zone;
  miniexp_t children;
  if (!readZone(node, &zone, &children)) return;
  if (children == miniexp_nil) {
    layOutLine({zone}, scale, words);
    return;
  }
  std::vector<TextLeaf> line;
  for (; miniexp_consp(children); children = miniexp_cdr(children)) {
    TextLeaf leaf;
    miniexp_t grandchildren;
    if (!readZone(miniexp_car(children), &leaf, &grandchildren)) continue;
    if (grandchildren == miniexp_nil) {
      line.push_back(std::move(leaf));
    } else {
      layOutLine(line, scale, words);
      line.clear();
      collectWords(miniexp_car(children), scale, words);
    }
  }
  layOutLine(line, scale, words);
}

// djvulibre writes through a null pointer when a page's hidden text says it holds no
// characters (a damaged or made-up file), which ends the whole process; only decoding the text
// tells. So djvutxt reads the document's text in a process of its own, while the first page is
// decoded; where that process dies, each page's text is read that way, and the pages whose text
// kills it are converted without their text.
extern "C" char** environ;

// djvutxt reading the text of `page` (from 1; 0: every page) in a process of its own.
class TextReader {
 public:
  enum class End { Read, Died, NotRun };

  TextReader(const std::string& path, int page) {
    std::vector<std::string> args = {"djvutxt"};
    if (page > 0) args.push_back("--page=" + std::to_string(page));
    args.push_back(path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "djvutxt", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TextReader() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Waits for the process. Text takes little reading: one still at it after a minute is ended,
  // its text counted as unreadable.
  End end() {
    if (pid_ <= 0) return End::NotRun;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    for (;;) {
      const pid_t ended = reap(WNOHANG, &status);
      if (ended < 0) return End::NotRun;  // reaped elsewhere
      if (ended > 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        reap(0);
        return End::Died;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status)) return End::Died;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return End::NotRun;
    return End::Read;  // an error in the text is reported, not fatal, when it is read here too
  }

 private:
  pid_t reap(int options, int* status = nullptr) {
    int ignored = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid_, status ? status : &ignored, options)) < 0 && errno == EINTR) {
    }
    if (ended != 0) pid_ = 0;
    return ended;
  }
  pid_t pid_ = 0;
};

// Which pages' hidden text can be read in this process; asked from any thread.
class TextGuard {
 public:
  TextGuard(const Session& s, std::string source)
      : path_(s.path()), source_(std::move(source)), all_(std::make_unique<TextReader>(path_, 0)) {}

  bool readable(int index) {
    {
      std::lock_guard lock(mutex_);
      if (all_) {
        const TextReader::End end = all_->end();
        all_.reset();
        if (end == TextReader::End::NotRun) {
          static std::once_flag once;
          std::call_once(once, [] { logLine(foundation::LogLevel::Warning, "djvutxt cannot be run: hidden text is read unchecked"); });
        }
        pageByPage_ = end == TextReader::End::Died;
      }
      if (!pageByPage_) return true;
    }
    if (TextReader(path_, index + 1).end() == TextReader::End::Read) return true;
    logLine(foundation::LogLevel::Warning,
            source_ + ": page " + std::to_string(index + 1) + " is converted without its hidden text, which cannot be read");
    return false;
  }

 private:
  const std::string path_, source_;
  std::mutex mutex_;
  std::unique_ptr<TextReader> all_;  // the whole document's, until it ended
  bool pageByPage_ = false;
};

// The page's hidden text, empty when it has none.
std::vector<PdfWord> pageWords(Session& s, int index, double scale) {
  std::vector<PdfWord> words;
  miniexp_t text;
  while ((text = ddjvu_document_get_pagetext(s.document(), index, "word")) == miniexp_dummy) s.waitForMessage();
  collectWords(text, scale, &words);
  ddjvu_miniexp_release(s.document(), text);
  return words;
}

// ---- page images --------------------------------------------------------------------------

// A page is rendered and encoded a band of rows at a time: about this many pixels.
constexpr size_t kBandPixels = size_t{1} << 21;

int bandRowsFor(int width, int height) {
  return static_cast<int>(
      std::min<size_t>(std::max<size_t>(kBandPixels / static_cast<size_t>(width), 16), static_cast<size_t>(height)));
}

// Renders the rows [y, y + rows) of the upright page drawn at width x height (its own size or a
// smaller one) into `band`; false when djvulibre draws nothing there.
bool renderRows(ddjvu_page_t* page, ddjvu_render_mode_t mode, ddjvu_format_t* format, int width, int height, int y,
                int rows, size_t rowBytes, unsigned char* band) {
  ddjvu_rect_t pageRect{0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)};
  ddjvu_rect_t rect{0, y, static_cast<unsigned>(width), static_cast<unsigned>(rows)};
  return ddjvu_page_render(page, mode, &pageRect, &rect, format, static_cast<unsigned long>(rowBytes),
                           reinterpret_cast<char*>(band)) != 0;
}

// Renders rows [0, height) of the upright page drawn at width x height band by band, top to
// bottom, giving each band's rows to `take`; a band with nothing to draw is white. False when
// `take` is.
template <typename Take>
bool renderBands(ddjvu_page_t* page, ddjvu_render_mode_t mode, ddjvu_format_t* format, int width, int height,
                 size_t rowBytes, unsigned char white, std::vector<unsigned char>& band, Take take) {
  const int bandRows = bandRowsFor(width, height);
  band.resize(rowBytes * static_cast<size_t>(bandRows));
  for (int y = 0; y < height; y += bandRows) {
    const int rows = std::min(bandRows, height - y);
    if (!renderRows(page, mode, format, width, height, y, rows, rowBytes, band.data()))
      std::fill(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(rows)), white);
    if (!take(band.data(), rows)) return false;
  }
  return true;
}

struct FormatHolder {
  ddjvu_format_t* format;
  ~FormatHolder() { ddjvu_format_release(format); }
};

ddjvu_format_t* uprightFormat(ddjvu_format_style_t style) {
  ddjvu_format_t* format = ddjvu_format_create(style, 0, nullptr);
  ddjvu_format_set_row_order(format, 1);
  ddjvu_format_set_y_direction(format, 1);
  return format;
}

bool anyColour(const unsigned char* rgb, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, rgb += 3)
    if (rgb[0] != rgb[1] || rgb[0] != rgb[2]) return true;
  return false;
}

// What the page's chunks tell of its layers (djvulibre's dump of the page): the background's
// and the foreground's own sizes, 0 where unknown.
struct LayerFacts {
  int backgroundWidth = 0, backgroundHeight = 0;
  enum class Foreground { None, Palette, Image } foreground = Foreground::None;
  int paletteColours = 0;
  int foregroundWidth = 0, foregroundHeight = 0;
};

LayerFacts layerFacts(ddjvu_document_t* document, int index) {
  LayerFacts facts;
  char* dump = ddjvu_document_get_pagedump(document, index);
  if (!dump) return facts;
  const std::string text = dump;
  std::free(dump);
  auto size = [](const std::string& line, int* w, int* h) {
    // "BG44 [184]  IW4 data #1, 74 slices, v1.2 (color), 283x367"
    const size_t x = line.rfind('x'), comma = line.rfind(", ");
    if (x == std::string::npos || comma == std::string::npos || x < comma) return;
    *w = std::atoi(line.c_str() + comma + 2);
    *h = std::atoi(line.c_str() + x + 1);
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line.erase(0, line.find_first_not_of(' '));
    const std::string chunk = line.substr(0, 4);
    const bool first = line.find("#1,") != std::string::npos;
    if (chunk == "BG44" && first) {
      size(line, &facts.backgroundWidth, &facts.backgroundHeight);
    } else if (chunk == "FG44" && first) {
      facts.foreground = LayerFacts::Foreground::Image;
      size(line, &facts.foregroundWidth, &facts.foregroundHeight);
    } else if (chunk == "FGjp" || chunk == "FG2k") {
      facts.foreground = LayerFacts::Foreground::Image;
    } else if (chunk == "FGbz") {
      facts.foreground = LayerFacts::Foreground::Palette;
      // "FGbz [18]  JB2 colors data, v0, 2 colors"
      const size_t colours = line.rfind(" colors");
      const size_t comma = line.rfind(", ", colours);
      if (colours != std::string::npos && comma != std::string::npos) facts.paletteColours = std::atoi(line.c_str() + comma + 2);
    }
  }
  return facts;
}

// Renders the upright page (`mode`) at width x height and encodes it as JPEG: grey when no pixel
// has colour. No more than a band of pixels is held at any time. A small rendering tells most
// colour pages at once (the foreground's shapes cost as much to draw small as large); a page that
// looks grey is encoded as grey until a band shows colour, and then again from the top in colour.
// False with an empty image when djvulibre draws nothing of it.
bool encodeJpegLayer(ddjvu_page_t* page, ddjvu_render_mode_t mode, int width, int height, PdfImage* image) {
  FormatHolder f{uprightFormat(DDJVU_FORMAT_RGB24)};
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  std::vector<unsigned char> band;
  image->width = width;
  image->height = height;
  bool coloured = false;
  {
    const int pw = (width + 31) / 32, ph = (height + 31) / 32;
    std::vector<unsigned char> small(static_cast<size_t>(pw) * static_cast<size_t>(ph) * 3);
    const ddjvu_render_mode_t probe = mode == DDJVU_RENDER_COLOR ? DDJVU_RENDER_BACKGROUND : mode;
    const bool drawn = renderRows(page, probe, f.format, pw, ph, 0, ph, static_cast<size_t>(pw) * 3, small.data());
    if (!drawn && mode != DDJVU_RENDER_COLOR) return false;  // no such layer
    coloured = drawn && anyColour(small.data(), small.size() / 3);
  }
  if (!coloured) {
    JpegEncoder grey;
    if (!grey.start(width, height, 1, kJpegQuality)) return false;
    const bool done = renderBands(page, mode, f.format, width, height, rowBytes, 0xFF, band,
                                  [&](unsigned char* rows, int count) {
                                    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(count);
                                    if (anyColour(rows, n)) {
                                      coloured = true;
                                      return false;
                                    }
                                    for (size_t i = 0; i < n; ++i) rows[i] = rows[i * 3];
                                    return grey.addRows(rows, count, static_cast<size_t>(width));
                                  });
    if (done) {
      image->kind = PdfImage::Kind::JpegGray;
      return grey.finish(&image->data);
    }
    if (!coloured) return false;
  }
  JpegEncoder colour;
  image->kind = PdfImage::Kind::JpegRgb;
  return colour.start(width, height, 3, kJpegQuality) &&
         renderBands(page, mode, f.format, width, height, rowBytes, 0xFF, band,
                     [&](const unsigned char* rows, int count) { return colour.addRows(rows, count, rowBytes); }) &&
         colour.finish(&image->data);
}

// The colours of the mask's black pixels gathered into the cells of a smaller image: each cell
// the mean of the colours in it; one without any takes its left (or upper) neighbour's, which
// compresses best.
class ForegroundCells {
 public:
  ForegroundCells(int width, int height, int cellsX, int cellsY)
      : width_(width), height_(height), cellsX_(cellsX), cellsY_(cellsY),
        sums_(static_cast<size_t>(cellsX) * static_cast<size_t>(cellsY) * 4, 0) {}

  // Rows of the mask (1 bit a pixel, most significant first) and of the foreground (RGB), both
  // at the page's size, from row `y` on.
  void add(const unsigned char* mask, size_t maskRowBytes, const unsigned char* rgb, int y, int rows) {
    for (int r = 0; r < rows; ++r) {
      const unsigned char* m = mask + static_cast<size_t>(r) * maskRowBytes;
      const unsigned char* c = rgb + static_cast<size_t>(r) * static_cast<size_t>(width_) * 3;
      const size_t cellRow = static_cast<size_t>(static_cast<long long>(y + r) * cellsY_ / height_) * static_cast<size_t>(cellsX_);
      for (int x = 0; x < width_; ++x) {
        if (!(m[x >> 3] & (0x80 >> (x & 7)))) {
          if (m[x >> 3] == 0) x |= 7;  // the rest of the byte is white too
          continue;
        }
        const unsigned char* p = c + static_cast<size_t>(x) * 3;
        const uint32_t colour = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        if (!seen_) {
          seen_ = true;
          first_ = colour;
        } else if (colour != first_) {
          uniform_ = false;
        }
        uint32_t* cell = &sums_[(cellRow + static_cast<size_t>(static_cast<long long>(x) * cellsX_ / width_)) * 4];
        cell[0] += p[0];
        cell[1] += p[1];
        cell[2] += p[2];
        ++cell[3];
      }
    }
  }

  // Yes when every black pixel has one colour: `colour`.
  bool uniform(unsigned char colour[3]) const {
    colour[0] = static_cast<unsigned char>(first_ >> 16);
    colour[1] = static_cast<unsigned char>(first_ >> 8);
    colour[2] = static_cast<unsigned char>(first_);
    return uniform_;
  }

  void encode(PdfImage* image) const {
    std::string rgb(sums_.size() / 4 * 3, '\0');
    for (int cy = 0; cy < cellsY_; ++cy) {
      for (int cx = 0; cx < cellsX_; ++cx) {
        const size_t i = static_cast<size_t>(cy) * static_cast<size_t>(cellsX_) + static_cast<size_t>(cx);
        const uint32_t* cell = &sums_[i * 4];
        char* out = &rgb[i * 3];
        if (cell[3]) {
          for (int k = 0; k < 3; ++k) out[k] = static_cast<char>((cell[k] + cell[3] / 2) / cell[3]);
        } else if (cx > 0) {
          std::copy_n(out - 3, 3, out);
        } else if (cy > 0) {
          std::copy_n(out - static_cast<size_t>(cellsX_) * 3, 3, out);
        }
      }
    }
    image->kind = PdfImage::Kind::FlateRgb;
    image->width = cellsX_;
    image->height = cellsY_;
    image->data = deflate(rgb, 6);
  }

 private:
  int width_, height_, cellsX_, cellsY_;
  std::vector<uint32_t> sums_;  // r, g, b, count for each cell
  bool seen_ = false, uniform_ = true;
  uint32_t first_ = 0;
};

// One row of grey pixels as bits, 1 for the dark ones, most significant first.
void packRow(const unsigned char* grey, int width, unsigned char* bits) {
  int x = 0;
  for (; x + 8 <= width; x += 8, ++bits) {
    uint64_t eight;
    std::memcpy(&eight, grey + x, 8);
    if (eight == ~uint64_t{0}) {  // white, as most of a page is
      *bits = 0;
      continue;
    }
    unsigned char b = 0;
    for (int k = 0; k < 8; ++k) b = static_cast<unsigned char>(b << 1 | (grey[x + k] < 0x80));
    *bits = b;
  }
  if (x < width) {
    unsigned char b = 0;
    for (int k = 0; k < 8; ++k) b = static_cast<unsigned char>(b << 1 | (x + k < width && grey[x + k] < 0x80));
    *bits = b;
  }
}

// The mask's black split by colour into one mask each, fed band by band beside the foreground;
// gives up beyond kMost colours.
class ColourStencils {
 public:
  static constexpr size_t kMost = 8;
  ColourStencils(int width, int height) : width_(width), height_(height), rowBytes_((static_cast<size_t>(width) + 7) / 8) {}

  // Rows of the mask (1 bit a pixel) and of the foreground (RGB) from the last row added on.
  // False once there are too many colours, or an encoder failed.
  bool add(const unsigned char* mask, const unsigned char* rgb, int rows) {
    if (failed_) return false;
    const size_t bytes = rowBytes_ * static_cast<size_t>(rows);
    for (auto& b : bands_) b.assign(bytes, 0);
    size_t last = 0;
    for (int r = 0; r < rows; ++r) {
      const unsigned char* m = mask + static_cast<size_t>(r) * rowBytes_;
      const unsigned char* c = rgb + static_cast<size_t>(r) * static_cast<size_t>(width_) * 3;
      for (int x = 0; x < width_; ++x) {
        const unsigned char bit = static_cast<unsigned char>(0x80 >> (x & 7));
        if (!(m[x >> 3] & bit)) {
          if (m[x >> 3] == 0) x |= 7;
          continue;
        }
        const unsigned char* p = c + static_cast<size_t>(x) * 3;
        const uint32_t colour = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        if (last >= colours_.size() || colours_[last] != colour) {
          last = std::find(colours_.begin(), colours_.end(), colour) - colours_.begin();
          if (last == colours_.size() && !newColour(colour, bytes)) return false;
        }
        bands_[last][static_cast<size_t>(r) * rowBytes_ + static_cast<size_t>(x >> 3)] |= bit;
      }
    }
    for (size_t i = 0; i < encoders_.size(); ++i)
      if (!encoders_[i]->addRows(bands_[i].data(), rows, rowBytes_)) return fail();
    row_ += rows;
    return true;
  }

  // The masks with their colours, once every row was added; false as add().
  bool finish(std::vector<PdfStencil>* out) {
    if (failed_) return false;
    for (size_t i = 0; i < encoders_.size(); ++i) {
      PdfStencil stencil;
      stencil.mask.kind = PdfImage::Kind::CcittG4;
      stencil.mask.width = width_;
      stencil.mask.height = height_;
      stencil.colour[0] = static_cast<unsigned char>(colours_[i] >> 16);
      stencil.colour[1] = static_cast<unsigned char>(colours_[i] >> 8);
      stencil.colour[2] = static_cast<unsigned char>(colours_[i]);
      if (!encoders_[i]->finish(&stencil.mask.data)) return fail();
      out->push_back(std::move(stencil));
    }
    return true;
  }

 private:
  bool fail() {
    failed_ = true;
    encoders_.clear();
    bands_.clear();
    return false;
  }
  // A mask for the colour, white in the rows before.
  bool newColour(uint32_t colour, size_t bandBytes) {
    if (colours_.size() == kMost) return fail();
    auto encoder = std::make_unique<CcittG4Encoder>();
    if (!encoder->start(width_, height_)) return fail();
    const std::vector<unsigned char> white(rowBytes_ * 64, 0);
    for (int y = 0; y < row_; y += 64)
      if (!encoder->addRows(white.data(), std::min(64, row_ - y), rowBytes_)) return fail();
    colours_.push_back(colour);
    encoders_.push_back(std::move(encoder));
    bands_.emplace_back(bandBytes, 0);
    return true;
  }

  const int width_, height_;
  const size_t rowBytes_;
  int row_ = 0;  // rows added
  bool failed_ = false;
  std::vector<uint32_t> colours_;
  std::vector<std::unique_ptr<CcittG4Encoder>> encoders_;
  std::vector<std::vector<unsigned char>> bands_;  // this band's rows of each colour
};

// The page as layers: a bitonal page as its mask in black; a page of shapes over a picture as
// the picture at its own resolution (JPEG), the shapes' mask at the page's (CCITT group 4) and
// their colour, one colour or a colour image at the foreground's resolution; a picture alone as
// the picture. A page of another kind is one picture of the whole page.
// `why`: the encoder's reason when it gave one.
bool encodePage(ddjvu_document_t* document, int index, ddjvu_page_t* page, int width, int height, PdfPageLayers* layers,
                std::string* why) {
  const ddjvu_page_type_t type = ddjvu_page_get_type(page);
  if (type != DDJVU_PAGETYPE_BITONAL && type != DDJVU_PAGETYPE_COMPOUND && type != DDJVU_PAGETYPE_PHOTO)
    return encodeJpegLayer(page, DDJVU_RENDER_COLOR, width, height, &layers->background);
  const LayerFacts facts = layerFacts(document, index);
  if (type != DDJVU_PAGETYPE_BITONAL) {
    // A size that is not a whole fraction of the page's (or none) draws the background at the
    // page's size.
    int bw = width, bh = height;
    if (facts.backgroundWidth > 0 && facts.backgroundHeight > 0) {
      const int sub = (width + facts.backgroundWidth - 1) / facts.backgroundWidth;
      if (sub >= 1 && sub <= 12 && (width + sub - 1) / sub == facts.backgroundWidth &&
          (height + sub - 1) / sub == facts.backgroundHeight) {
        bw = facts.backgroundWidth;
        bh = facts.backgroundHeight;
      }
    }
    if (!encodeJpegLayer(page, DDJVU_RENDER_BACKGROUND, bw, bh, &layers->background)) {
      if (!layers->background.width) return false;  // drawn, but not encoded
      layers->background = PdfImage{};              // no background: white
    }
    if (type == DDJVU_PAGETYPE_PHOTO) return true;
  }

  // The mask; with a foreground of several colours, their colours gathered beside it. It is
  // drawn as grey and packed here: djvulibre dithers every pixel it draws in one bit.
  FormatHolder grey{uprightFormat(DDJVU_FORMAT_GREY8)};
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  const bool gather = type == DDJVU_PAGETYPE_COMPOUND &&
                      (facts.foreground == LayerFacts::Foreground::Image ||
                       (facts.foreground == LayerFacts::Foreground::Palette && facts.paletteColours > 1));
  std::unique_ptr<ForegroundCells> cells;
  std::unique_ptr<ColourStencils> split;
  if (gather) {
    // The foreground's own size, or a twelfth of the page's, as DjVu encoders make it.
    int cw = facts.foregroundWidth, ch = facts.foregroundHeight;
    if (cw <= 0 || ch <= 0 || cw > width || ch > height) {
      cw = (width + 11) / 12;
      ch = (height + 11) / 12;
    }
    cells = std::make_unique<ForegroundCells>(width, height, std::max(1, cw), std::max(1, ch));
    if (facts.foreground == LayerFacts::Foreground::Palette) split = std::make_unique<ColourStencils>(width, height);
  }
  FormatHolder rgb{uprightFormat(DDJVU_FORMAT_RGB24)};
  std::vector<unsigned char> colours;
  CcittG4Encoder g4;
  PdfImage mask;
  mask.kind = PdfImage::Kind::CcittG4;
  mask.width = width;
  mask.height = height;
  bool black = false;          // any pixel of the mask
  int firstX = 0, firstY = 0;  // the first one
  int y = 0;
  std::vector<unsigned char> band, packed;
  const bool done =
      g4.start(width, height) &&
      renderBands(page, DDJVU_RENDER_MASKONLY, grey.format, width, height, static_cast<size_t>(width), 0xFF, band,
                  [&](const unsigned char* greyRows, int count) {
                    packed.resize(rowBytes * static_cast<size_t>(count));
                    for (int r = 0; r < count; ++r)
                      packRow(greyRows + static_cast<size_t>(r) * static_cast<size_t>(width), width,
                              packed.data() + static_cast<size_t>(r) * rowBytes);
                    const unsigned char* rows = packed.data();
                    if (!black) {
                      for (size_t i = 0; i < rowBytes * static_cast<size_t>(count); ++i) {
                        if (!rows[i]) continue;
                        black = true;
                        firstY = y + static_cast<int>(i / rowBytes);
                        firstX = static_cast<int>(i % rowBytes) * 8;
                        while (!(rows[i] & (0x80 >> (firstX & 7)))) ++firstX;
                        break;
                      }
                    }
                    if (cells) {
                      colours.resize(static_cast<size_t>(width) * 3 * static_cast<size_t>(count));
                      if (!renderRows(page, DDJVU_RENDER_FOREGROUND, rgb.format, width, height, y, count,
                                      static_cast<size_t>(width) * 3, colours.data()))
                        std::fill(colours.begin(), colours.end(), 0);  // black, as djvulibre draws shapes without colours
                      cells->add(rows, rowBytes, colours.data(), y, count);
                      if (split && !split->add(rows, colours.data(), count)) split.reset();
                    }
                    y += count;
                    return g4.addRows(rows, count, rowBytes);
                  }) &&
      g4.finish(&mask.data);
  if (!done) {
    *why = g4.error();
    return false;
  }
  if (!black) return true;  // nothing drawn through the mask
  PdfStencil one;
  if (cells && !cells->uniform(one.colour)) {
    // Several colours: a mask each, or beyond a few, the colours as an image at the
    // foreground's resolution seen through the mask.
    if (split && split->finish(&layers->stencils)) return true;
    layers->stencils.clear();
    cells->encode(&layers->foreground);
    if (layers->foreground.empty()) return false;
    layers->foregroundMask = std::move(mask);
    return true;
  }
  if (!cells && type == DDJVU_PAGETYPE_COMPOUND && facts.foreground != LayerFacts::Foreground::None) {
    // One colour: the foreground's at the first black pixel.
    unsigned char pixel[3];
    ddjvu_rect_t pageRect{0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height)};
    ddjvu_rect_t rect{firstX, firstY, 1, 1};
    if (ddjvu_page_render(page, DDJVU_RENDER_FOREGROUND, &pageRect, &rect, rgb.format, 3, reinterpret_cast<char*>(pixel)))
      std::copy_n(pixel, 3, one.colour);
  }
  one.mask = std::move(mask);
  layers->stencils.push_back(std::move(one));
  return true;
}

struct PageHolder {
  ddjvu_page_t* page;
  ~PageHolder() {
    if (page) ddjvu_page_release(page);
  }
};

// One page converted: its layers and words, or, when it cannot be read, why (it is drawn blank).
struct ConvertedPage {
  bool read = false;
  std::string failure;  // the page's failure as a sentence: "Page 3 cannot be read (...)"
  std::string cause;    // what djvulibre said, or the failure when it said nothing
  bool sized = false;   // the size is known (for a page not read, from the document's directory)
  double widthPt = 0, heightPt = 0;
  int rotation = 0;  // clockwise degrees
  PdfPageLayers layers;
  std::vector<PdfWord> words;
};

// The size in the INFO chunk of page `index`'s file, read from the file itself: djvulibre tells
// nothing of a page it cannot decode. The file of a bundled document is found through the
// offsets of its directory.
bool infoChunkSize(const Session& s, int index, int* width, int* height, int* dpi) {
  ddjvu_document_t* document = s.document();
  std::string path = s.path();
  long offset = 0;
  const ddjvu_document_type_t type = ddjvu_document_get_type(document);
  if (type == DDJVU_DOCTYPE_BUNDLED || type == DDJVU_DOCTYPE_INDIRECT) {
    int file = -1;
    ddjvu_fileinfo_t info;
    for (int i = 0, n = ddjvu_document_get_filenum(document); i < n && file < 0; ++i)
      if (ddjvu_document_get_fileinfo(document, i, &info) == DDJVU_JOB_OK && info.type == 'P' && info.pageno == index) file = i;
    if (file < 0) return false;
    if (type == DDJVU_DOCTYPE_INDIRECT) {
      if (!info.id) return false;
      path = (std::filesystem::path(path).parent_path() / info.id).string();
    }
    if (type == DDJVU_DOCTYPE_BUNDLED) {
      // "AT&TFORM" size "DJVM" "DIRM" size, then the version (bit 7: bundled), the number of
      // files and their offsets, 4 bytes each, big-endian.
      std::ifstream in(path, std::ios::binary);
      unsigned char head[27];
      if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head + 12, "DJVMDIRM", 8) != 0 ||
          !(head[20] & 0x80) || file >= (head[21] << 8 | head[22]))
        return false;
      unsigned char at[4];
      if (!in.seekg(23 + 4 * file) || !in.read(reinterpret_cast<char*>(at), 4)) return false;
      offset = static_cast<long>(uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3]);
    }
  } else if (type != DDJVU_DOCTYPE_SINGLEPAGE || index != 0) {
    return false;
  }
  // "FORM" size "DJVU" "INFO" size, then the width and height (big-endian), two version bytes
  // and the resolution (little-endian); a file of its own starts with "AT&T".
  std::ifstream in(path, std::ios::binary);
  if (!offset) offset = 4;
  unsigned char form[28];
  if (!in.seekg(offset) || !in.read(reinterpret_cast<char*>(form), sizeof form) || std::memcmp(form, "FORM", 4) != 0 ||
      std::memcmp(form + 8, "DJVUINFO", 8) != 0)
    return false;
  *width = form[20] << 8 | form[21];
  *height = form[22] << 8 | form[23];
  *dpi = form[26] | form[27] << 8;
  return *width > 0 && *height > 0;
}

ConvertedPage convertPage(Session& s, int index, TextGuard& text) {
  ConvertedPage out;
  const std::string what = "Page " + std::to_string(index + 1);
  s.clearErrors();
  auto fail = [&](const std::string& sentence, bool decoder) {
    out.failure = decoder ? s.reason(sentence) : sentence;
    out.cause = decoder && !s.lastError().empty() ? s.lastError() : sentence;
    return std::move(out);
  };
  // The page's rotation (counter-clockwise) becomes the PDF page's (clockwise).
  auto size = [&](int width, int height, int dpi, int rotation) {
    if (dpi <= 0) dpi = 300;
    const double scale = 72.0 / dpi;
    out.sized = width > 0 && height > 0;
    out.widthPt = width * scale;
    out.heightPt = height * scale;
    out.rotation = (4 - rotation % 4) % 4 * 90;
    return scale;
  };
  // Asking for the page's information first reports a page that cannot be reached.
  ddjvu_pageinfo_t info;
  ddjvu_status_t status;
  while ((status = ddjvu_document_get_pageinfo(s.document(), index, &info)) < DDJVU_JOB_OK) s.waitForMessage();
  s.drain();
  if (status >= DDJVU_JOB_FAILED) {
    int width = 0, height = 0, dpi = 0;
    if (infoChunkSize(s, index, &width, &height, &dpi)) size(width, height, dpi, 0);
    return fail(what + " cannot be read", true);
  }
  // The directory's size, upright: the page is drawn so.
  const bool turned = info.rotation % 2 == 1;
  size(turned ? info.height : info.width, turned ? info.width : info.height, info.dpi, info.rotation);
  double scale = 0;
  {
    // Released before the next page: one page at a time is decoded on each thread.
    PageHolder held{ddjvu_page_create_by_pageno(s.document(), index)};
    ddjvu_page_t* page = held.page;
    if (!page) return fail(what + " cannot be read", true);
    while (!ddjvu_page_decoding_done(page)) s.waitForMessage();
    s.drain();
    if (ddjvu_page_decoding_error(page)) return fail(what + " cannot be read", true);
    // Rendered upright, so that the text layer's coordinates fit the images.
    const int rotation = static_cast<int>(ddjvu_page_get_initial_rotation(page));
    ddjvu_page_set_rotation(page, DDJVU_ROTATE_0);
    const int width = ddjvu_page_get_width(page);
    const int height = ddjvu_page_get_height(page);
    if (width <= 0 || height <= 0) return fail(what + " has no size", false);
    scale = size(width, height, ddjvu_page_get_resolution(page), rotation);
    const bool bitonal = ddjvu_page_get_type(page) == DDJVU_PAGETYPE_BITONAL;
    const double bytes = (bitonal ? (width + 7) / 8 : width * 3.0) * height;
    if (bytes > kMaxPageBytes) return fail(what + " is too large to convert", false);
    std::string why;
    if (!encodePage(s.document(), index, page, width, height, &out.layers, &why)) {
      s.drain();
      return fail(what + " cannot be encoded" + (why.empty() ? std::string() : " (" + why + ")"), false);
    }
    s.drain();
  }
  if (text.readable(index)) out.words = pageWords(s, index, scale);
  out.read = true;
  return out;
}

// "a.djvu: pages 27-71 of 71 cannot be read and are left blank (why)", the pages in runs and,
// where runs differ in why, each run's reason.
std::string blankPagesMessage(const std::string& source, int pages, const std::vector<std::pair<int, std::string>>& blank) {
  struct Run {
    int first, last;
    std::string cause;
  };
  std::vector<Run> runs;
  for (const auto& [page, cause] : blank) {
    if (!runs.empty() && runs.back().last + 1 == page && runs.back().cause == cause) {
      runs.back().last = page;
    } else {
      runs.push_back({page, page, cause});
    }
  }
  auto name = [](const Run& r) {
    return r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + "-" + std::to_string(r.last);
  };
  std::string numbers, reasons;
  bool oneCause = true;
  for (const Run& r : runs) {
    numbers += (numbers.empty() ? "" : ", ") + name(r);
    reasons += (reasons.empty() ? "" : "; ") + std::string(r.first == r.last ? "page " : "pages ") + name(r) + ": " + r.cause;
    oneCause = oneCause && r.cause == runs.front().cause;
  }
  const bool one = blank.size() == 1;
  return source + (one ? ": page " : ": pages ") + numbers + " of " + std::to_string(pages) +
         (one ? " cannot be read and is left blank (" : " cannot be read and are left blank (") +
         (oneCause ? runs.front().cause : reasons) + ")";
}

// The pages of one conversion, converted by its own thread and by helpers on cores borrowed from
// the process's share, each helper with a session of its own; the conversion's thread writes
// them in order. At most `window` pages wait to be written.
class PageWork {
 public:
  PageWork(std::string source, int pages, TextGuard& text)
      : source_(std::move(source)), pages_(pages), window_(std::max(8, 4 * foundation::CoreShare::cores())), text_(text) {}
  ~PageWork() { stopHelpers(); }
  PageWork(const PageWork&) = delete;
  PageWork& operator=(const PageWork&) = delete;

  // Starts helpers on the cores free now, while pages are left for them.
  void lendCores() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_ || next_ + helpers_ >= pages_) return;
      }
      foundation::CoreShare::Loan loan = foundation::CoreShare::borrow();
      if (!loan) return;
      auto worker = foundation::WorkerThreads::start(
          "djvu pages", [this, loan = std::make_shared<foundation::CoreShare::Loan>(std::move(loan))] { helper(); });
      std::lock_guard lock(mutex_);
      if (!worker) return;
      ++helpers_;
      workers_.push_back(std::move(worker));
    }
  }

  // The next page in order, converting pages on this thread while it is not ready; false when
  // a helper met an error that ends the conversion (`fatal`).
  bool nextInOrder(Session& s, ConvertedPage* page, std::string* fatal) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!fatal_.empty()) {
        *fatal = fatal_;
        return false;
      }
      auto it = done_.find(written_);
      if (it != done_.end()) {
        *page = std::move(it->second);
        done_.erase(it);
        ++written_;
        changed_.notify_all();
        return true;
      }
      const int index = takeLocked();
      if (index < 0) {
        changed_.wait(lock);
        continue;
      }
      lock.unlock();
      ConvertedPage converted = convertPage(s, index, text_);
      lock.lock();
      done_.emplace(index, std::move(converted));
    }
  }

  void stopHelpers() {
    std::vector<std::shared_ptr<foundation::Worker>> workers;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
      workers.swap(workers_);
    }
    for (auto& w : workers) w->join();
  }

 private:
  // Under the lock: a page to convert now, or -1.
  int takeLocked() {
    if (stopping_ || next_ >= pages_ || next_ >= written_ + window_) return -1;
    return next_++;
  }

  void helper() {
    struct Leaving {
      PageWork* work;
      ~Leaving() {
        std::lock_guard lock(work->mutex_);
        --work->helpers_;
        work->changed_.notify_all();
      }
    } leaving{this};
    try {
      Session s(source_);
      std::string why;
      if (!s.open(&why)) return;  // the conversion's thread converts the pages then
      for (;;) {
        int index;
        {
          std::unique_lock lock(mutex_);
          // More cores in use than the process has: this one goes back.
          if (foundation::CoreShare::overdrawn()) return;
          while ((index = takeLocked()) < 0 && !stopping_ && next_ < pages_) changed_.wait(lock);
          if (index < 0) return;
        }
        ConvertedPage converted = convertPage(s, index, text_);
        std::lock_guard lock(mutex_);
        done_.emplace(index, std::move(converted));
        changed_.notify_all();
      }
    } catch (const std::exception& e) {
      // Out of memory for a page, most likely: the conversion ends.
      std::lock_guard lock(mutex_);
      if (fatal_.empty()) fatal_ = std::string("The conversion stopped (") + e.what() + ")";
      stopping_ = true;
      changed_.notify_all();
    }
  }

  const std::string source_;
  const int pages_;
  const int window_;
  TextGuard& text_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;     // the next page to convert
  int written_ = 0;  // pages handed out in order
  int helpers_ = 0;
  bool stopping_ = false;
  std::string fatal_;
  std::map<int, ConvertedPage> done_;  // converted, not yet handed out
  std::vector<std::shared_ptr<foundation::Worker>> workers_;
};

}  // namespace

bool convertDjvuToPdf(const std::string& source, const std::string& destination, const ConversionCallbacks& callbacks,
                      std::string* error) {
  std::string why;
  auto fail = [&](const std::string& reason) {
    logLine(foundation::LogLevel::Warning, source + ": " + reason);
    if (error) *error = reason;
    return false;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return fail("The file does not exist");
  // This thread's core, counted against the helpers of every conversion.
  const foundation::CoreShare::Loan own = foundation::CoreShare::claim();
  Session s(source);
  if (!s.open(&why)) return fail(why);
  const int pages = ddjvu_document_get_pagenum(s.document());
  if (pages <= 0) return fail("The document has no pages");
  TextGuard text(s, source);

  // Removed unless it became the destination, also when a page throws.
  struct TempFile {
    std::string path;
    bool kept = false;
    ~TempFile() {
      if (!kept && !path.empty()) std::remove(path.c_str());
    }
  } temp{destination + ".part-XXXXXX"};
  const int fd = ::mkstemp(temp.path.data());
  if (fd < 0) {
    temp.path.clear();
    return fail("Cannot write beside " + destination);
  }
  ::fchmod(fd, 0644);  // readable as a file written in place would be
  ::close(fd);
  PdfWriter pdf;
  if (!pdf.open(temp.path)) return fail("Cannot write " + temp.path);
  if (callbacks.pageCount) callbacks.pageCount(pages);

  // A page that cannot be read is drawn blank at its directory's size or, without one, at the
  // size of the page before it (the first such pages: of the first page read), and named in one
  // warning at the end.
  std::vector<std::pair<int, std::string>> blank;  // from 1, with the cause
  std::string firstFailure;
  std::vector<int> unsized;  // blank pages waiting for a neighbour's size, in order
  bool anyRead = false, sizeKnown = false;  // the size of the last page with one
  double widthPt = 0, heightPt = 0;
  int rotation = 0;
  auto write = [&](int index, const ConvertedPage& p) {
    const bool ok = p.sized ? pdf.addPage(p.widthPt, p.heightPt, p.rotation, p.layers, p.words)
                            : pdf.addPage(widthPt, heightPt, rotation, p.layers, p.words);
    if (ok && callbacks.pageDone) callbacks.pageDone(index + 1);
    return ok;
  };
  PageWork work(source, pages, text);
  for (int i = 0; i < pages; ++i) {
    work.lendCores();
    ConvertedPage page;
    if (!work.nextInOrder(s, &page, &why)) {
      pdf.abandon();
      return fail(why);
    }
    if (!page.read) {
      if (firstFailure.empty()) firstFailure = page.failure;
      blank.emplace_back(i + 1, page.cause);
    }
    anyRead = anyRead || page.read;
    if (page.sized) {
      sizeKnown = true;
      widthPt = page.widthPt;
      heightPt = page.heightPt;
      rotation = page.rotation;
    } else if (!sizeKnown) {
      unsized.push_back(i);
      continue;
    }
    bool ok = true;
    for (int u : unsized) ok = ok && write(u, ConvertedPage{});
    unsized.clear();
    if (!ok || !write(i, page)) {
      pdf.abandon();
      return fail("Cannot write Page " + std::to_string(i + 1));
    }
  }
  work.stopHelpers();
  if (!anyRead) {
    pdf.abandon();
    return fail(firstFailure);
  }
  if (!pdf.finish()) return fail("Cannot write " + destination);
  std::filesystem::rename(temp.path, destination, ec);
  if (ec) return fail("Cannot write " + destination + ": " + ec.message());
  temp.kept = true;
  if (!blank.empty()) logLine(foundation::LogLevel::Warning, blankPagesMessage(source, pages, blank));
  return true;
}

// ---- the asynchronous converter -----------------------------------------------------------

std::shared_ptr<DjvuKit> DjvuKit::create() { return std::shared_ptr<DjvuKit>(new DjvuKit()); }

DjvuKit::~DjvuKit() {
  // On the conversion's own thread (it let go last) the registry joins it later.
  if (worker_) worker_->join();
}

void DjvuKit::setDelegate(std::weak_ptr<DjvuKitDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

bool DjvuKit::DjvuToPDFSrc(const std::string& src, const std::string& Des) {
  // The conversion may end, and its delegate drop the last other reference, before the thread
  // object is stored.
  const auto keep = shared_from_this();
  std::unique_lock lock(mutex_);
  if (started_) return false;
  started_ = true;
  auto delegate = delegate_.lock();
  std::function<void()> run = [delegate, src, Des] {
    ConversionCallbacks callbacks;
    if (delegate) {
      callbacks.pageCount = [&](int32_t n) { delegate->getAllPageNum(n); };
      callbacks.pageDone = [&](int32_t k) { delegate->getCurrentPageNum(k); };
    }
    std::string error;
    bool ok = false;
    try {
      ok = convertDjvuToPdf(src, Des, callbacks, &error);
    } catch (const std::exception& e) {
      // Out of memory for a page, most likely; the temporary file is gone with the stack.
      error = std::string("The conversion stopped (") + e.what() + ")";
      logLine(foundation::LogLevel::Error, src + ": " + error);
    }
    if (!delegate) return;
    if (ok) {
      delegate->endDjVuPageNoti();
    } else {
      delegate->sendErrorInfo(error);
    }
  };
  worker_ = foundation::WorkerThreads::start("djvu", [self = shared_from_this(), run]() mutable {
    run();
    run = nullptr;
    self.reset();
  });
  if (!worker_) {
    lock.unlock();
    if (delegate) delegate->sendErrorInfo("No conversion thread");
  }
  return true;
}

void DjvuKit::wait() {
  std::shared_ptr<foundation::Worker> worker;
  {
    std::lock_guard lock(mutex_);
    worker = worker_;
  }
  if (worker) worker->join();
}

}  // namespace djvukit
