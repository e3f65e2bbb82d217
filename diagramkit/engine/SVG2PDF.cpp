#include "diagramkit/engine/SVG2PDF.h"

#include <libvisio/libvisio.h>
#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diagramkit/engine/Base64.h"
#include "diagramkit/engine/MakePDF.h"
#include "diagramkit/engine/PageFile.h"
#include "diagramkit/engine/PageGenerator.h"
#include "diagramkit/engine/PageSimplify.h"
#include "diagramkit/engine/Pictures.h"
#include "diagramkit/engine/RenderThread.h"
#include "diagramkit/engine/StencilSheet.h"
#include "diagramkit/engine/TextMeasurer.h"
#include "diagramkit/engine/VSDXRenderer.h"
#include "platform/foundation/dispatcher.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "diagramkit";
// Paper of a first page whose SVG gives no usable size: US Letter.
constexpr double kDefaultPaperWidth = 612.0;
constexpr double kDefaultPaperHeight = 792.0;

void logLine(foundation::LogLevel level, const std::string& text) { foundation::log(level, kLog, text); }

enum class Generation { Ok, Failed, Empty };

// libvisio writes the dates of text fields and document properties through gmtime and
// localtime, whose result is one buffer for the whole process: one drawing is read at a time.
std::mutex& libvisioMutex() {
  static std::mutex m;
  return m;
}

// Why a stencil that was read has nothing to draw, as the user is told.
constexpr const char* kNoMasters = "It is a stencil without masters.";

// A stencil by its name: a page it holds is a blank sheet that came with it.
bool isStencilName(const fs::path& src) {
  std::string ext = src.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".vss" || ext == ".vsx";
}

// The drawing's pages as SVG. A stencil, and a drawing without pages, gives its masters, each
// with its name under it, on sheets of the drawing's page size. `reason` says why a stencil
// has nothing to draw; a drawing without pages and masters has none (it may be cut short).
// With `pictures`, the pages' pictures go there and `pagePictures` gets the placeholders each
// page draws (a stencil's sheets keep theirs).
Generation generatePages(const fs::path& src, librevenge::RVNGStringVector& pages, std::string& reason,
                         const diagramkit::PageGenerator::PictureSink& pictures = {},
                         std::vector<std::vector<std::uint32_t>>* pagePictures = nullptr) {
  const bool stencil = isStencilName(src);
  std::optional<double> width, height;
  std::vector<diagramkit::MasterDrawing> masters;
  bool ok = false;
  bool stencilsOk = false;
  {
    std::lock_guard lock(libvisioMutex());
    {
      librevenge::RVNGFileStream stream(src.c_str());
      diagramkit::PageGenerator generator(pages, "svg");
      if (!stencil) generator.setPictureSink(pictures);
      ok = libvisio::VisioDocument::parse(&stream, &generator);
      if (!generator.pageStarts().empty()) {
        width = generator.pageStarts().front().width;
        height = generator.pageStarts().front().height;
      }
      if (pagePictures != nullptr) *pagePictures = generator.pagePictures();
    }
    if (ok && !pages.empty() && !stencil) return Generation::Ok;
    pages.clear();
    if (pagePictures != nullptr) pagePictures->clear();
    librevenge::RVNGStringVector drawn;
    librevenge::RVNGFileStream stream(src.c_str());
    diagramkit::PageGenerator generator(drawn, "svg");
    stencilsOk = libvisio::VisioDocument::parseStencils(&stream, &generator);
    const auto& starts = generator.pageStarts();
    for (unsigned i = 0; i < drawn.size(); ++i) {
      masters.push_back({i < starts.size() ? starts[i].name : std::string(), std::string(drawn[i].cstr(), drawn[i].size())});
    }
  }
  if (!ok && !stencilsOk) return Generation::Failed;
  if (masters.empty()) {
    if (stencil) reason = kNoMasters;
    return Generation::Empty;
  }
  const auto measurer = diagramkit::makePangoTextMeasurer();
  for (const std::string& sheet : diagramkit::layOutMasters(masters, width.value_or(0), height.value_or(0), *measurer))
    pages.append(librevenge::RVNGString(sheet.c_str()));
  return Generation::Ok;
}

bool supported(const fs::path& src) {
  librevenge::RVNGFileStream stream(src.c_str());
  return libvisio::VisioDocument::isSupported(&stream);
}

// A folder only this user can enter, shared by this user's conversions.
fs::path userWorkRoot(std::string& error) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const fs::path root = tmp / ("diagramkit-" + std::to_string(::getuid()));
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + root.string() + ": " + std::generic_category().message(errno);
    return {};
  }
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    error = root.string() + " is not a private folder of this user";
    return {};
  }
  return root;
}

// The source's name reduced to a short, safe prefix of the work folder's name.
std::string folderPrefix(const fs::path& src) {
  std::string stem = src.stem().string();
  std::string out;
  for (char c : stem) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
    out += safe ? c : '_';
    if (out.size() >= 48) break;
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

fs::path makeWorkFolder(const fs::path& src, std::string& error) {
  const fs::path root = userWorkRoot(error);
  if (root.empty()) return {};
  std::string tmpl = (root / (folderPrefix(src) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error = "cannot create a work folder in " + root.string() + ": " + std::generic_category().message(errno);
    return {};
  }
  return tmpl;
}

fs::path pageFilePath(const fs::path& folder, int index) { return folder / (std::to_string(index) + ".svg"); }

}  // namespace

void setVSDPageNum(int count, const void* caller) {
  foundation::NotificationCenter::defaultCenter().post(VSD_ALL_PAGE_NOTI, caller, {{VSD_ALL_PAGE_NUM, count}});
}

void setEndPageVSD2PDFNoti(int pagesDone, const void* caller) {
  foundation::NotificationCenter::defaultCenter().post(END_VSD_PAGE_NOTI, caller, {{END_VSD_PAGE_NUM, pagesDone}});
}

void setEndFileVSD2PDFNoti(const void* caller) {
  foundation::NotificationCenter::defaultCenter().post(END_VSD_FILE_NOTI, caller);
}

int getVSDFilePageNum(const fs::path& src) {
  try {
    if (!supported(src)) return 0;
    librevenge::RVNGStringVector pages;
    std::string reason;
    return generatePages(src, pages, reason) == Generation::Ok ? static_cast<int>(pages.size()) : 0;
  } catch (const std::exception& e) {
    logLine(foundation::LogLevel::Error, std::string("page count failed: ") + e.what());
    return 0;
  }
}

bool isSupport(const fs::path& src) {
  try {
    return supported(src);
  } catch (const std::exception&) {
    return false;
  }
}

// The pictures kept out of the pages, each once, as files in the work folder.
struct SVG2PDF::Pictures {
  struct Kept {
    std::string mimeType;
    fs::path file;
  };
  std::vector<Kept> kept;  // by placeholder number
  std::unordered_multimap<std::size_t, std::uint32_t> byHash;  // of their bytes
  std::vector<std::vector<std::uint32_t>> pages;  // the placeholders each page draws

  // The number of the picture: an earlier one when it has the same bytes, else a new file.
  std::optional<std::uint32_t> keep(const fs::path& folder, const std::string& mimeType, const std::string& bytes) {
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    for (auto [at, end] = byHash.equal_range(hash); at != end; ++at) {
      const Kept& k = kept[at->second];
      if (k.mimeType == mimeType && diagramkit::readWholeFile(k.file) == bytes) return at->second;
    }
    if (kept.size() >= (std::size_t{1} << 24)) return std::nullopt;
    const auto index = static_cast<std::uint32_t>(kept.size());
    const fs::path file = folder / ("picture-" + std::to_string(index));
    if (!diagramkit::writeWholeFile(file, bytes)) return std::nullopt;
    kept.push_back({mimeType, file});
    byHash.emplace(hash, index);
    return index;
  }

  std::optional<diagramkit::PdfPicture> picture(std::uint32_t index) const {
    if (index >= kept.size()) return std::nullopt;
    auto p = diagramkit::pdfPicture(kept[index].mimeType, kept[index].file);
    if (!p) logLine(foundation::LogLevel::Warning, "a picture of type " + kept[index].mimeType + " does not decode");
    return p;
  }

  // The page with its placeholders' pictures in it, as data URIs.
  std::string inlined(std::string svg, const std::vector<std::uint32_t>& drawn) const {
    for (const std::uint32_t index : drawn) {
      if (index >= kept.size()) continue;
      const std::string placeholder = diagramkit::placeholderUri(index);
      const std::string bytes = diagramkit::readWholeFile(kept[index].file).value_or("");
      const std::string uri = "data:" + kept[index].mimeType + ";base64," + diagramkit::base64(bytes);
      for (std::size_t at = svg.find(placeholder); at != std::string::npos; at = svg.find(placeholder, at + uri.size())) {
        svg.replace(at, placeholder.size(), uri);
      }
    }
    return svg;
  }

};

std::shared_ptr<SVG2PDF> SVG2PDF::initWithSrc(const fs::path& src, const fs::path& toDes, const void* caller) {
  return std::make_shared<SVG2PDF>(Passkey{}, src, toDes, caller);
}

SVG2PDF::SVG2PDF(Passkey, fs::path src, fs::path toDes, const void* caller)
    : srcFile_(std::move(src)), desFile_(std::move(toDes)), caller_(caller) {
  logLine(foundation::LogLevel::Debug, "converting " + srcFile_.string());
  std::string error;
  workFolder_ = makeWorkFolder(srcFile_, error);
  if (workFolder_.empty()) logLine(foundation::LogLevel::Error, error);
}

SVG2PDF::~SVG2PDF() { removeWorkFolder(); }

void SVG2PDF::createPDF() {
  if (started_) {
    logLine(foundation::LogLevel::Warning, "a converter runs once: " + srcFile_.string());
    return;
  }
  started_ = true;
  const std::shared_ptr<SVG2PDF> keepAlive = shared_from_this();
  int loaded = -1;
  if (!workFolder_.empty()) {
    try {
      if (diagramkit::usesOwnVSDXRenderer(srcFile_)) {
        pageIndex_ = 0;
        loaded = diagramkit::loadVSDXFile(srcFile_, workFolder_, caller_, pageCount_);
      } else {
        loaded = loadVSDFile();
      }
    } catch (const std::exception& e) {
      logLine(foundation::LogLevel::Error, std::string("ERROR: ") + e.what());
    }
  }
  if (loaded > 0) {
    try {
      initPrintInfo();
      foundation::Dispatcher::postMain([self = shared_from_this()] { self->loadSVGData(); });
      return;
    } catch (const std::exception& e) {
      logLine(foundation::LogLevel::Error, std::string("ERROR: ") + e.what());
      ctx_.reset();
    }
  }
  loadFinished();
}

int SVG2PDF::loadVSDFile() {
  pageIndex_ = 0;
  if (!supported(srcFile_)) return -1;
  librevenge::RVNGStringVector pages;
  pictures_ = std::make_unique<Pictures>();
  const auto keep = [this](const std::string& mimeType, std::string bytes) {
    return pictures_->keep(workFolder_, mimeType, bytes);
  };
  switch (generatePages(srcFile_, pages, failureReason_, keep, &pictures_->pages)) {
    case Generation::Failed:
      logLine(foundation::LogLevel::Error, "ERROR: SVG Generation failed!");
      return -1;
    case Generation::Empty:
      logLine(foundation::LogLevel::Error,
              "ERROR: No SVG document generated!" + (failureReason_.empty() ? "" : " " + failureReason_));
      return -1;
    case Generation::Ok:
      break;
  }
  const int n = static_cast<int>(pages.size());
  setVSDPageNum(n, caller_);
  for (int i = 0; i < n; ++i) {
    const librevenge::RVNGString& page = pages[static_cast<unsigned>(i)];
    if (!diagramkit::writePageFile(pageFilePath(workFolder_, i), std::string_view(page.cstr(), page.size()))) {
      logLine(foundation::LogLevel::Error, "cannot write " + pageFilePath(workFolder_, i).string());
    }
  }
  pageCount_ = n;
  return 1;
}

void SVG2PDF::loadFinished() {
  logLine(foundation::LogLevel::Debug, "ending the conversion of " + srcFile_.string() + " without pages");
  endConversion();
}

void SVG2PDF::initPrintInfo() {
  paperWidth_ = kDefaultPaperWidth;
  paperHeight_ = kDefaultPaperHeight;
  ctx_ = std::make_unique<PDFContext>(desFile_);
}

void SVG2PDF::loadSVGData() {
  if (pageIndex_ >= pageCount_) {
    endConversion();
    return;
  }
  // The main queue paces the pages: the next one is rendered once the last one was reported.
  if (!diagramkit::postRender([self = shared_from_this()] { self->printPage(); })) pageFailed("no render thread runs");
}

void SVG2PDF::printPage() {
  try {
    std::string error;
    auto page = diagramkit::readPageFile(pageFilePath(workFolder_, pageIndex_), &error, true);
    if (!page) {
      pageFailed(error);
      return;
    }
    if (page->width && page->height) {
      paperWidth_ = *page->width;
      paperHeight_ = *page->height;
    }
    const fs::path scratch = workFolder_ / "temp.pdf";
    PagePictures pictures;
    if (pictures_ && static_cast<std::size_t>(pageIndex_) < pictures_->pages.size()) {
      pictures.drawn = pictures_->pages[static_cast<std::size_t>(pageIndex_)];
      pictures.picture = [this](std::uint32_t index) { return pictures_->picture(index); };
    }
    bool added = diagramkit::renderPageSVG(page->svg, paperWidth_, paperHeight_, scratch, &error, true) &&
                 MakePDF::addToPdf(*ctx_, scratch, &error, &pictures);
    if (!added && pictures.missing) {
      // The renderer drew a placeholder into a raster of its own: the page is drawn again with
      // its pictures in it.
      logLine(foundation::LogLevel::Debug, error + "; drawing the page with its pictures");
      added = diagramkit::renderPageSVG(pictures_->inlined(page->svg, pictures.drawn), paperWidth_, paperHeight_,
                                        scratch, &error, true) &&
              MakePDF::addToPdf(*ctx_, scratch, &error);
    }
    if (!added) {
      pageFailed(error);
      return;
    }
    // The output is written before the last page is reported, so a full count means a file.
    if (pageIndex_ + 1 == pageCount_) {
      if (!ctx_->close(&error)) {
        pageFailed(error);
        return;
      }
      // Cleared here, so the main queue has nothing heavy left to do at the end.
      ctx_.reset();
      removeWorkFolder();
    }
    const int done = ++pageIndex_;
    foundation::Dispatcher::postMain([self = shared_from_this(), done] {
      setEndPageVSD2PDFNoti(done, self->caller_);
      self->loadSVGData();
    });
  } catch (const std::exception& e) {
    pageFailed(e.what());
  }
}

void SVG2PDF::pageFailed(const std::string& why) {
  logLine(foundation::LogLevel::Error,
          "page " + std::to_string(pageIndex_ + 1) + " of " + srcFile_.string() + " failed: " + why);
  ctx_.reset();
  removeWorkFolder();
  foundation::Dispatcher::postMain([self = shared_from_this()] { self->endConversion(); });
}

void SVG2PDF::endConversion() {
  if (ended_) return;
  ended_ = true;
  ctx_.reset();
  removeWorkFolder();
  if (failureReason_.empty()) {
    setEndFileVSD2PDFNoti(caller_);
  } else {
    foundation::NotificationCenter::defaultCenter().post(END_VSD_FILE_NOTI, caller_,
                                                         {{END_VSD_FILE_REASON, failureReason_}});
  }
}

void SVG2PDF::removeWorkFolder() {
  // Once only: after removal, mkdtemp may hand the same name to another conversion.
  if (workFolder_.empty() || workFolderRemoved_) return;
  workFolderRemoved_ = true;
  std::error_code ec;
  fs::remove_all(workFolder_, ec);
  if (ec) logLine(foundation::LogLevel::Warning, "cannot remove " + workFolder_.string() + ": " + ec.message());
}
