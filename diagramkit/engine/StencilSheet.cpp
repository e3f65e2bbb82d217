#include "diagramkit/engine/StencilSheet.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "diagramkit/engine/PageFile.h"
#include "diagramkit/engine/TextMeasurer.h"
#include "platform/foundation/cairo_font_lock.h"

namespace diagramkit {

namespace {

constexpr double kLetterWidth = 612;
constexpr double kLetterHeight = 792;
constexpr double kMargin = 36;      // at most; less on a small page
constexpr double kCellWidth = 108;  // the narrowest cell
constexpr double kPadding = 6;
constexpr double kNameSize = 9;
constexpr int kNameLines = 2;
constexpr const char* kNameFont = "sans-serif";
constexpr const char* kEllipsis = "\xE2\x80\xA6";

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::string number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("0");
}

// A master's drawing placed on a sheet: its content in the coordinates of its own page, the
// map from those to points on that page, and the extent it draws there.
struct Placed {
  std::string content;
  double scale = 1, offsetX = 0, offsetY = 0;  // points = offset + scale * user units
  double x = 0, y = 0, width = 0, height = 0;  // drawn extent, points on the master's page
};

// What the master draws, or nothing when it draws nothing or cannot be read.
std::optional<Placed> placeMaster(const std::string& svg) {
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "master.svg", "UTF-8",
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                                         XML_PARSE_HUGE));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "svg") != 0) return std::nullopt;
  std::vector<double> box = svgNumbers(attrStrForName(root, "viewBox").value_or(""));
  std::optional<double> width = svgLengthToPoints(attrStrForName(root, "width").value_or(""));
  std::optional<double> height = svgLengthToPoints(attrStrForName(root, "height").value_or(""));
  const bool boxed = box.size() == 4 && box[2] > 0 && box[3] > 0;
  if (!width || !height) {
    if (!boxed) return std::nullopt;
    width = box[2];
    height = box[3];
  }
  if (!boxed) box = {0, 0, *width, *height};
  Placed placed;
  // The view box fitted into the page, centred (the default aspect ratio rule).
  placed.scale = std::min(*width / box[2], *height / box[3]);
  placed.offsetX = (*width - box[2] * placed.scale) / 2 - box[0] * placed.scale;
  placed.offsetY = (*height - box[3] * placed.scale) / 2 - box[1] * placed.scale;

  // librsvg is used by one thread at a time (see renderPageSVG); texts are laid out as they
  // are drawn.
  GError* error = nullptr;
  double x = 0, y = 0, w = 0, h = 0;
  bool drawn = false;
  {
    std::lock_guard fonts(foundation::cairoFontMutex());
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle != nullptr) {
      rsvg_handle_set_dpi(handle, 72.0);
      // Drawn onto an unbounded recording surface, which keeps the extent of all it is given:
      // strokes, markers, texts and pictures included.
      cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
      cairo_t* cr = cairo_create(recording);
      const RsvgRectangle viewport{0, 0, *width, *height};
      drawn = rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
      cairo_destroy(cr);
      if (drawn) cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
      cairo_surface_destroy(recording);
      g_object_unref(handle);
    }
  }
  if (error != nullptr) g_error_free(error);
  if (!drawn || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  placed.x = x;
  placed.y = y;
  placed.width = w;
  placed.height = h;

  xmlBuffer* buffer = xmlBufferCreate();
  for (xmlNode* child = root->children; child != nullptr; child = child->next) xmlNodeDump(buffer, doc.get(), child, 0, 0);
  placed.content.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                        static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return placed;
}

// `text` as valid UTF-8 on one line: a byte that starts no valid character becomes U+FFFD,
// control characters and runs of blanks one blank, none at either end.
std::string cleanName(std::string_view text) {
  std::string out;
  bool blank = false;
  auto put = [&](std::string_view c) {
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out.append(c);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == ' ' || b == 0x7f) {
      blank = true;
      ++i;
      continue;
    }
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    bool valid = n > 0 && i + n <= text.size();
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; valid && k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      valid = (c & 0xc0) == 0x80;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Over-long forms, surrogates and values past the last code point are not characters.
    valid = valid && !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && cp < 0x10000) &&
            !(cp >= 0xd800 && cp <= 0xdfff) && cp <= 0x10ffff;
    if (!valid) {
      put("\xEF\xBF\xBD");
      ++i;
      continue;
    }
    put(text.substr(i, n));
    i += n;
  }
  return out;
}

// Where the character before `end` starts.
std::size_t previousCharacter(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) --i;
  return i;
}

class NameSetter {
 public:
  NameSetter(TextMeasurer& measurer, double width) : measurer_(measurer), width_(width) {}

  bool fits(std::string_view text) { return measurer_.measure(text, kNameFont, kNameSize).width <= width_; }

  // The name on at most kNameLines lines of the cell's width: broken between words, inside a
  // word only when it alone is wider; what does not fit ends in an ellipsis.
  std::vector<std::string> lines(const std::string& name) {
    std::vector<std::string> out;
    std::string_view rest(name);
    while (!rest.empty()) {
      if (out.size() + 1 == static_cast<std::size_t>(kNameLines)) {
        out.push_back(shortened(rest));
        break;
      }
      const std::size_t end = lineEnd(rest);
      out.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    return out;
  }

 private:
  // Where the first line of `text` ends: after the most whole words that fit, else after the
  // most characters of the first word that fit, one at least.
  std::size_t lineEnd(std::string_view text) {
    if (fits(text)) return text.size();
    for (std::size_t blank = text.rfind(' '); blank != std::string_view::npos && blank > 0;
         blank = text.rfind(' ', blank - 1)) {
      if (fits(text.substr(0, blank))) return blank;
    }
    for (std::size_t end = std::min(text.find(' '), text.size()); end > 0;) {
      end = previousCharacter(text, end);
      if (end > 0 && fits(text.substr(0, end))) return end;
    }
    std::size_t one = 1;
    while (one < text.size() && (static_cast<unsigned char>(text[one]) & 0xc0) == 0x80) ++one;
    return one;
  }

  std::string shortened(std::string_view text) {
    if (fits(text)) return std::string(text);
    std::size_t end = text.size();
    while (end > 0) {
      end = previousCharacter(text, end);
      std::string_view head = text.substr(0, end);
      while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
      if (fits(std::string(head) + kEllipsis)) return std::string(head) + kEllipsis;
    }
    return kEllipsis;
  }

  TextMeasurer& measurer_;
  double width_;
};

}  // namespace

std::vector<std::string> layOutMasters(const std::vector<MasterDrawing>& masters, double width, double height,
                                       TextMeasurer& measurer) {
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
    width = kLetterWidth;
    height = kLetterHeight;
  }
  const double margin = std::min(kMargin, 0.06 * std::min(width, height));
  const double contentWidth = width - 2 * margin;
  const double contentHeight = height - 2 * margin;
  double lineHeight = measurer.measure("Ag", kNameFont, kNameSize).height;
  if (!(lineHeight > 0) || !std::isfinite(lineHeight)) lineHeight = 1.2 * kNameSize;
  const double nameHeight = kNameLines * lineHeight;
  const int columns = std::max(1, static_cast<int>(contentWidth / kCellWidth));
  const double cellWidth = contentWidth / columns;
  const double drawWidth = std::max(1.0, cellWidth - 2 * kPadding);
  const double drawHeight = std::max(1.0, std::min(drawWidth, contentHeight - nameHeight - 3 * kPadding));
  const double cellHeight = drawHeight + nameHeight + 3 * kPadding;
  const int rows = std::max(1, static_cast<int>(contentHeight / cellHeight));
  const std::size_t perPage = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  NameSetter names(measurer, drawWidth);

  const std::string head = "<svg:svg version=\"1.1\" xmlns:svg=\"http://www.w3.org/2000/svg\" "
                           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" + number(width) + "pt\" height=\"" +
                           number(height) + "pt\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\">\n";
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < masters.size(); ++i) {
    if (i % perPage == 0) {
      if (!pages.empty()) pages.back() += "</svg:svg>\n";
      pages.push_back(head);
    }
    std::string& page = pages.back();
    const std::size_t slot = i % perPage;
    const double cellX = margin + static_cast<double>(slot % static_cast<std::size_t>(columns)) * cellWidth;
    const double cellY = margin + static_cast<double>(slot / static_cast<std::size_t>(columns)) * cellHeight;
    const double boxX = cellX + kPadding;
    const double boxY = cellY + kPadding;
    if (const auto placed = placeMaster(masters[i].svg)) {
      // Scaled down to the box, centred across it and standing on its bottom, above the name.
      const double s = std::min({1.0, drawWidth / placed->width, drawHeight / placed->height});
      const double left = boxX + (drawWidth - placed->width * s) / 2;
      const double top = boxY + drawHeight - placed->height * s;
      const double a = s * placed->scale;
      const double e = left + s * (placed->offsetX - placed->x);
      const double f = top + s * (placed->offsetY - placed->y);
      page += "<svg:g transform=\"matrix(" + number(a) + " 0 0 " + number(a) + " " + number(e) + " " + number(f) +
              ")\">\n" + placed->content + "\n</svg:g>\n";
    }
    const std::vector<std::string> lines = names.lines(cleanName(masters[i].name));
    const double nameTop = boxY + drawHeight + kPadding;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // A baseline at four fifths of each line.
      const double baseline = nameTop + (static_cast<double>(k) + 0.8) * lineHeight;
      page += "<svg:text x=\"" + number(cellX + cellWidth / 2) + "\" y=\"" + number(baseline) +
              "\" font-family=\"" + kNameFont + "\" font-size=\"" + number(kNameSize) +
              "\" text-anchor=\"middle\" fill=\"#000000\">" + xmlEscape(lines[k]) + "</svg:text>\n";
    }
  }
  if (!pages.empty()) pages.back() += "</svg:svg>\n";
  return pages;
}

}  // namespace diagramkit
