/*
 * Assembles a PDF from printed pages using qpdf. PDFContext holds an empty document;
 * MakePDF::addToPdf appends pages read from other PDF files to it, and close writes it once
 * through a temporary file that is renamed into place. While appending, small RGB images that
 * readPlaceholder recognises are swapped for forms drawing the pictures that PagePictures
 * supplies, and pages after the first whose size, written alone, is under kEmptySheetBytes are
 * dropped. Only URI links survive copying; they are rebuilt on the copied page. changePDF copies
 * the leading pages of one file into another the same way, without pictures or the size filter.
 */
#include "diagramkit/engine/MakePDF.h"

// Sets qpdf's PointerHolder transition level, so it must come before every qpdf header.
#define POINTERHOLDER_TRANSITION 4

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/foundation/qpdf_log.h"

namespace {

// A null error means the caller wants no message.
void setError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

struct Link {
  QPDFObjectHandle rect;
  std::string uri;
};

// The URI links of a page; other annotations are not carried over.
std::vector<Link> uriLinks(QPDFObjectHandle page) {
  std::vector<Link> links;
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return links;
  // Skips any annotation that is not a Link, whose action is not a URI action, or that lacks a
  // string URI or a four-item Rect; the Rect is copied into a new direct array.
  for (int i = 0; i < annots.getArrayNItems(); ++i) {
    QPDFObjectHandle a = annots.getArrayItem(i);
    if (!a.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Link")) continue;
    QPDFObjectHandle action = a.getKey("/A");
    QPDFObjectHandle rect = a.getKey("/Rect");
    if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/URI")) continue;
    QPDFObjectHandle uri = action.getKey("/URI");
    if (!uri.isString() || !rect.isArray() || rect.getArrayNItems() != 4) continue;
    links.push_back({QPDFObjectHandle::newArray(rect.getArrayAsVector()), uri.getStringValue()});
  }
  return links;
}

// Gives the page in `out` a URL rectangle for each link, at the same bounds.
void addLinkToPdf(QPDF& out, QPDFObjectHandle page, const std::vector<Link>& links) {
  // With no links the copied page keeps no /Annots at all, since appendPage removed them.
  if (links.empty()) return;
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  for (const Link& link : links) {
    QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
    action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
    action.replaceKey("/URI", QPDFObjectHandle::newString(link.uri));
    QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
    annot.replaceKey("/Rect", link.rect);
    // A zero-width border, so no box is drawn around the link.
    annot.replaceKey("/Border", QPDFObjectHandle::parse("[0 0 0]"));
    annot.replaceKey("/A", action);
    // Each annotation becomes an indirect object owned by out, not by the source document.
    annots.appendItem(out.makeIndirectObject(annot));
  }
  page.replaceKey("/Annots", annots);
}

// Copies one page of `src` (opened with immediate copy) to the end of `out`.
void appendPage(QPDF& out, QPDFObjectHandle srcPage) {
  // Links are read before /Annots is removed, so other annotations and the objects they reach stay
  // out of the copy; the links are then attached to the copy, which is the last page of out, not
  // to srcPage.
  std::vector<Link> links = uriLinks(srcPage);
  srcPage.removeKey("/Annots");
  out.addPage(srcPage, false);
  addLinkToPdf(out, out.getAllPages().back(), links);
}

std::size_t sheetBytes(QPDFObjectHandle srcPage) {
  // Writes the page alone to memory, so its size includes the fonts and images it reaches.
  QPDF alone;
  foundation::QpdfWarnings warnings(alone, "measuring a printed page");
  alone.emptyPDF();
  alone.addPage(srcPage, false);
  QPDFWriter writer(alone);
  writer.setOutputMemory();
  writer.write();
  return writer.getBufferSharedPointer()->getSize();
}

std::string pdfNumber(double v) {
  char buf[64];
  // Fixed notation with six decimals, so 0.5 becomes "0.500000" and no exponent form reaches the
  // content stream, where PDF numbers cannot have one.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("0");
}

// The picture as an image object of `pdf`, drawn like the placeholder (`like`) it replaces.
QPDFObjectHandle pictureImage(QPDF& pdf, const diagramkit::PdfPicture& p, QPDFObjectHandle like) {
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
  QPDFObjectHandle parms = QPDFObjectHandle::newNull();
  // A palette of 768 bytes gives 256 entries, so the Indexed hival below is 255; with
  // pngPredictors set, Predictor 15 tells readers that each row carries its own PNG filter byte.
  if (p.pngPredictors > 0) {
    parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
    parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(p.pngPredictors));
    parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(p.bitsPerComponent));
    parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(p.width));
  }
  image.replaceStreamData(p.data, QPDFObjectHandle::newName(p.dct ? "/DCTDecode" : "/FlateDecode"), parms);
  QPDFObjectHandle dict = image.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(p.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(p.height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(p.bitsPerComponent));
  // Gray is used only for one component without a palette; a palette's base space is always RGB.
  const QPDFObjectHandle device = QPDFObjectHandle::newName(p.components == 1 && p.palette.empty() ? "/DeviceGray" : "/DeviceRGB");
  if (p.palette.empty()) {
    dict.replaceKey("/ColorSpace", device);
  } else {
    QPDFObjectHandle indexed = QPDFObjectHandle::newArray();
    indexed.appendItem(QPDFObjectHandle::newName("/Indexed"));
    indexed.appendItem(device);
    indexed.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(p.palette.size() / 3) - 1));
    indexed.appendItem(QPDFObjectHandle::newString(p.palette));
    dict.replaceKey("/ColorSpace", indexed);
  }
  if (like.getDict().hasKey("/Interpolate")) dict.replaceKey("/Interpolate", like.getDict().getKey("/Interpolate"));
  // Alpha becomes an 8-bit gray soft mask of the same size, also stored with PNG row filters.
  if (!p.alpha.empty()) {
    QPDFObjectHandle mask = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle maskParms = QPDFObjectHandle::newDictionary();
    maskParms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
    maskParms.replaceKey("/Colors", QPDFObjectHandle::newInteger(1));
    maskParms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    maskParms.replaceKey("/Columns", QPDFObjectHandle::newInteger(p.width));
    mask.replaceStreamData(p.alpha, QPDFObjectHandle::newName("/FlateDecode"), maskParms);
    QPDFObjectHandle m = mask.getDict();
    m.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    m.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    m.replaceKey("/Width", QPDFObjectHandle::newInteger(p.width));
    m.replaceKey("/Height", QPDFObjectHandle::newInteger(p.height));
    m.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    m.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/SMask", mask);
  }
  return image;
}

// Replaces each placeholder image that `resources` reach, through forms, by a form that draws
// its picture over the placeholder's own pixels (a padded placeholder has copies of its edges
// around them). Collects the numbers found.
struct Replacing {
  // seen holds the streams already walked, so a form shared by several pages is visited once and
  // forms that reach themselves cannot recurse forever; forms lets later dictionaries naming a
  // replaced placeholder get the same form; images keeps one image per picture index, shared by
  // every placeholder that shows it.
  PagePictures& pictures;
  std::set<std::uint32_t> found;
  std::set<QPDFObjGen> seen;
  std::map<QPDFObjGen, QPDFObjectHandle> forms;     // placeholder -> the form in its place
  std::map<std::uint32_t, QPDFObjectHandle> images;  // picture -> its image, once per file
};

void replacePlaceholders(QPDF& pdf, QPDFObjectHandle resources, Replacing& r) {
  if (!resources.isDictionary()) return;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return;
  for (const std::string& key : xobjects.getKeys()) {
    QPDFObjectHandle x = xobjects.getKey(key);
    // Only indirect streams have an object number to key the caches by.
    if (!x.isStream() || !x.isIndirect()) continue;
    // Checked before seen, because a placeholder replaced through another dictionary has been seen
    // already but still needs its key swapped here.
    if (const auto form = r.forms.find(x.getObjGen()); form != r.forms.end()) {
      xobjects.replaceKey(key, form->second);
      continue;
    }
    if (!r.seen.insert(x.getObjGen()).second) continue;
    QPDFObjectHandle dict = x.getDict();
    if (dict.getKey("/Subtype").isNameAndEquals("/Form")) {
      replacePlaceholders(pdf, dict.getKey("/Resources"), r);
      continue;
    }
    QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
    // Only 8-bit DeviceRGB images no larger than 64 by 64 are passed to readPlaceholder.
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image") || !w.isInteger() || !h.isInteger() ||
        w.getIntValue() > 64 || h.getIntValue() > 64 || !dict.getKey("/ColorSpace").isNameAndEquals("/DeviceRGB") ||
        !dict.getKey("/BitsPerComponent").isInteger() || dict.getKey("/BitsPerComponent").getIntValue() != 8)
      continue;
    const int width = static_cast<int>(w.getIntValue()), height = static_cast<int>(h.getIntValue());
    // Generalized decoding undoes filters such as Flate, so readPlaceholder sees plain pixels.
    const std::shared_ptr<Buffer> data = x.getStreamData(qpdf_dl_generalized);
    const auto hit = diagramkit::readPlaceholder(
        std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), width, height);
    if (!hit) continue;
    r.found.insert(hit->index);
    auto cached = r.images.find(hit->index);
    if (cached == r.images.end()) {
      // When there is no callback, or it gives no picture, a null image is cached; the form then
      // draws nothing, but the index still counts as found.
      const auto picture = r.pictures.picture ? r.pictures.picture(hit->index) : std::nullopt;
      cached = r.images.emplace(hit->index, picture ? pictureImage(pdf, *picture, x) : QPDFObjectHandle::newNull()).first;
    }
    // Forms draw in the unit square, as images do: the picture goes where the placeholder's
    // own pixels are in it (rows run from the top).
    std::string content;
    QPDFObjectHandle formResources = QPDFObjectHandle::newDictionary();
    if (!cached->second.isNull()) {
      // For a 40 by 40 image whose placeholder area is 32 by 32 at left 4 and top 4, a = 0.8, e =
      // 0.1 and f = 1 - 36/40 = 0.1, since PDF y runs upwards.
      const double a = static_cast<double>(diagramkit::kPlaceholderWidth) / width;
      const double d = static_cast<double>(diagramkit::kPlaceholderHeight) / height;
      const double e = static_cast<double>(hit->left) / width;
      const double f = 1.0 - static_cast<double>(hit->top + diagramkit::kPlaceholderHeight) / height;
      content = "q " + pdfNumber(a) + " 0 0 " + pdfNumber(d) + " " + pdfNumber(e) + " " + pdfNumber(f) + " cm /P0 Do Q\n";
      QPDFObjectHandle named = QPDFObjectHandle::newDictionary();
      named.replaceKey("/P0", cached->second);
      formResources.replaceKey("/XObject", named);
    }
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content);
    QPDFObjectHandle fd = form.getDict();
    fd.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    fd.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // The form's box is the unit square, the same space the replaced image was drawn in, so the
    // page's existing cm and Do draw it in place.
    fd.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
    fd.replaceKey("/Resources", formResources);
    r.forms.emplace(x.getObjGen(), form);
    xobjects.replaceKey(key, form);
  }
}

void openSource(QPDF& src, const std::filesystem::path& path) {
  src.processFile(path.c_str());
  // Immediate copy makes addPage copy the page's objects into the target at once; inherited
  // attributes such as Resources and MediaBox are pushed onto each page so they travel with it.
  src.setImmediateCopyFrom(true);
  src.pushInheritedAttributesToPage();
}

// Writes `pdf` to a temporary file beside `outPath` and renames it into place.
bool writeAtomically(QPDF& pdf, const std::filesystem::path& outPath, std::string* error) {
  // The temporary file sits in the same directory so the rename stays on one filesystem and
  // replaces the target in one step; mkstemp fills in the XXXXXX, and its descriptor is closed
  // because QPDFWriter opens the file by name.
  std::filesystem::path dir = outPath.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp = (dir / ("." + outPath.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    setError(error, "cannot create a file beside " + outPath.string() + ": " +
                        std::generic_category().message(errno));
    return false;
  }
  ::close(fd);
  try {
    QPDFWriter writer(pdf, tmp.c_str());
    writer.write();
  } catch (const std::exception& e) {
    std::remove(tmp.c_str());
    setError(error, std::string("cannot write the PDF: ") + e.what());
    return false;
  }
  std::error_code ec;
  // mkstemp creates the file readable only by its owner, so it is widened to owner read-write plus
  // read for the rest; rename then overwrites ec, so only the rename's outcome decides the result.
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               ec);
  std::filesystem::rename(tmp, outPath, ec);
  if (ec) {
    std::remove(tmp.c_str());
    setError(error, "cannot rename the PDF into place: " + ec.message());
    return false;
  }
  return true;
}

}  // namespace

struct PDFContext::Impl {
  std::filesystem::path outPath;
  QPDF pdf;
  // Declared after pdf so that it is constructed once the document it is bound to exists.
  foundation::QpdfWarnings warnings{pdf, "writing the drawing's PDF"};
  bool closed = false;
};

PDFContext::PDFContext(std::filesystem::path outPath) : impl_(std::make_unique<Impl>()) {
  impl_->outPath = std::move(outPath);
  // An empty document, so pages can be appended straight away.
  impl_->pdf.emptyPDF();
}

PDFContext::~PDFContext() = default;

int PDFContext::pageCount() const { return static_cast<int>(impl_->pdf.getAllPages().size()); }

bool PDFContext::close(std::string* error) {
  if (impl_->closed) {
    setError(error, "the output is already closed");
    return false;
  }
  // closed is set before writing, so a second call fails even when the first write failed.
  impl_->closed = true;
  return writeAtomically(impl_->pdf, impl_->outPath, error);
}

bool MakePDF::addToPdf(PDFContext& ctx, const std::filesystem::path& fromPath, std::string* error,
                       PagePictures* pictures) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fromPath, ec)) {
    setError(error, "no printed page at " + fromPath.string());
    return false;
  }
  try {
    QPDF src;
    foundation::QpdfWarnings warnings(src, "reading " + fromPath.string());
    openSource(src, fromPath);
    std::vector<QPDFObjectHandle> pages = src.getAllPages();
    if (pages.empty()) {
      setError(error, "the printed file has no page");
      return false;
    }
    if (pictures != nullptr && !pictures->drawn.empty()) {
      Replacing r{*pictures, {}, {}, {}, {}};
      // Placeholders are replaced on the source pages before copying, so the copied pages carry
      // the forms. Every drawn index must be found; at the first one that is not, missing is set
      // and nothing is appended.
      for (QPDFObjectHandle& page : pages) replacePlaceholders(src, page.getKey("/Resources"), r);
      for (const std::uint32_t index : pictures->drawn) {
        if (r.found.count(index) != 0) continue;
        pictures->missing = true;
        setError(error, "picture " + std::to_string(index) + " is not an image of its own in " + fromPath.string());
        return false;
      }
    }
    std::vector<QPDFObjectHandle> kept;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // The first page is always kept; later pages must reach kEmptySheetBytes when written alone.
      if (i == 0 || sheetBytes(pages[i]) >= kEmptySheetBytes) kept.push_back(pages[i]);
    }
    // Every check comes before this loop, so a failure up to here leaves ctx unchanged.
    for (QPDFObjectHandle& page : kept) appendPage(ctx.impl_->pdf, page);
    return true;
  } catch (const std::exception& e) {
    setError(error, std::string("cannot append ") + fromPath.string() + ": " + e.what());
    return false;
  }
}

bool MakePDF::changePDF(const std::filesystem::path& src, int retainPages, const std::filesystem::path& toPDF,
                        std::string* error) {
  try {
    QPDF in;
    foundation::QpdfWarnings inWarnings(in, "reading " + src.string());
    openSource(in, src);
    std::vector<QPDFObjectHandle> pages = in.getAllPages();
    // A negative count keeps no pages, and the count is capped at the source's pages: 3 of 10
    // keeps pages 1 to 3, and 5 of 2 keeps both.
    const std::size_t n = retainPages < 0 ? 0 : std::min<std::size_t>(pages.size(), static_cast<std::size_t>(retainPages));
    QPDF out;
    foundation::QpdfWarnings outWarnings(out, "writing " + toPDF.string());
    out.emptyPDF();
    for (std::size_t i = 0; i < n; ++i) appendPage(out, pages[i]);
    return writeAtomically(out, toPDF, error);
  } catch (const std::exception& e) {
    setError(error, std::string("cannot copy pages of ") + src.string() + ": " + e.what());
    return false;
  }
}
