/*
 * Extends librevenge's SVG drawing generator so each finished page is rewritten before it is
 * handed out. During the drawing callbacks it counts the paragraph and line breaks before each
 * span of each text object and how far that text should be lifted, swaps embedded pictures for
 * placeholder PNGs handed to sink_, and records each page's name and size. The base class writes
 * pages into a shared list; after each page, master page and document end, takePages runs
 * breakTextLines on the pages not yet taken, stretches the placeholders, appends the result to
 * out_ and clears the per-page state. Texts and spans are matched to text and tspan elements by
 * their order on the page.
 */
#include "diagramkit/engine/PageGenerator.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "diagramkit/engine/Base64.h"
#include "diagramkit/engine/PageFile.h"
#include "diagramkit/engine/Pictures.h"

namespace diagramkit {

namespace {

// The value of attribute `name` in the start tag `tag`, or nothing.
std::string_view attribute(std::string_view tag, std::string_view name) {
  // A match counts only when a blank precedes it and =" follows directly: looking for x in <tspan
  // dx="2" x="3"> skips the x of dx and returns 3. Single-quoted values are not found and read as
  // absent.
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const std::size_t quote = at + name.size();
    const bool whole = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t');
    if (!whole || tag.compare(quote, 2, "=\"") != 0) continue;
    const std::size_t end = tag.find('"', quote + 2);
    if (end == std::string_view::npos) return {};
    return tag.substr(quote + 2, end - quote - 2);
  }
  return {};
}

// Fixed notation with four decimals, 14.4 gives 14.4000; a value too long for the buffer gives 0.
std::string number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("0");
}

}  // namespace

// Each tspan loses the blanks at its ends and gets x and dy for the breaks recorded for it, and
// each text's y is lifted by its share of the added lines. texts and lifts are indexed by the
// order of text elements, break entries by the tspan's order within its text. A page without any
// tspan is returned unchanged.
std::string breakTextLines(std::string_view svg, std::string_view prefix, const std::vector<TextBreaks>& texts,
                           const std::vector<double>& lifts) {
  const std::string textStart = "<" + std::string(prefix) + "text ";
  const std::string textEnd = "</" + std::string(prefix) + "text>";
  const std::string spanStart = "<" + std::string(prefix) + "tspan ";
  const std::string spanEnd = "</" + std::string(prefix) + "tspan>";
  if (svg.find(spanStart) == std::string_view::npos) return std::string(svg);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string out;
  out.reserve(svg.size() + 64 * texts.size());
  std::string_view x = "0";
  std::size_t text = 0;  // 1-based once the first text is seen
  int span = 0;
  // The open text's y in `out` (offset and length, none when it has none), the height of the
  // lines added to it, and of those up to its last line with something on it (a text's last
  // paragraph may be empty: it ends the text and shows no line).
  std::size_t yAt = std::string::npos, yLength = 0;
  double added = 0, shown = 0;
  std::size_t at = 0;
  // Each pass copies the text before the next '<' and takes the tag up to its '>', or the rest of
  // the input when the tag has no end.
  for (std::size_t lt; (lt = svg.find('<', at)) != std::string_view::npos;) {
    const std::string_view rest = svg.substr(lt);
    const std::size_t close = rest.find('>');
    const std::string_view tag = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
    out.append(svg, at, lt - at);
    at = lt + tag.size();
    if (rest.starts_with(textStart)) {
      x = attribute(tag, "x");
      if (x.empty()) x = "0";
      ++text;
      span = 0;
      added = shown = 0;
      yAt = std::string::npos;
      const std::string_view y = attribute(tag, "y");
      if (!y.empty()) {
        // The y value is kept as an offset into out, because out grows and may move while the text
        // is written.
        yAt = out.size() + static_cast<std::size_t>(y.data() - tag.data());
        yLength = y.size();
      }
    }
    // Example: a bottom-aligned text (lift 1) at y="100" whose second line added 14.4 gets
    // y="85.6000"; middle-aligned (lift 0.5) gets 92.8000. A y that is not a plain number, or a
    // text whose added lines show nothing, is left alone.
    if (rest.starts_with(textEnd) && text > 0 && text <= lifts.size() && lifts[text - 1] > 0 && shown > 0 &&
        yAt != std::string::npos) {
      double y = 0;
      const std::string_view written(out.data() + yAt, yLength);
      if (const auto r = std::from_chars(written.data(), written.data() + written.size(), y);
          r.ec == std::errc{} && r.ptr == written.data() + written.size() && std::isfinite(y)) {
        out.replace(yAt, yLength, number(y - lifts[text - 1] * shown));
      }
      yAt = std::string::npos;
    }
    // Only a tspan whose closing tag is found is rewritten; any other tag is copied as it is.
    const std::size_t end = rest.starts_with(spanStart) ? svg.find(spanEnd, at) : std::string_view::npos;
    if (end == std::string_view::npos) {
      out.append(tag);
      continue;
    }
    // librsvg drops the blanks at either end of a tspan, which run the words of neighbouring
    // spans together: they go outside it, where they separate the words.
    std::string_view content = svg.substr(at, end - at);
    bool before = false, after = false;
    while (!content.empty() && space(content.front())) {
      // Only a space or tab moves outside the span; line breaks at its ends are dropped: " word\n"
      // becomes a space followed by the span holding word.
      before = before || content.front() == ' ' || content.front() == '\t';
      content.remove_prefix(1);
    }
    while (!content.empty() && space(content.back())) {
      after = after || content.back() == ' ' || content.back() == '\t';
      content.remove_suffix(1);
    }
    int breaks = 0;
    if (text > 0) {
      // Spans are counted even when the text has no break list, keeping indices aligned with
      // openSpan's count; if an index appears twice, the last entry wins.
      const int index = span++;
      if (text <= texts.size()) {
        for (const auto& [s, n] : texts[text - 1]) {
          if (s == index) breaks = n;
        }
      }
    }
    if (before) out += ' ';
    out += spanStart;
    if (breaks > 0) {
      // Lines are 1.2 times the span's font-size, or 12 without one; a value such as 12pt reads as
      // 12. Two breaks at size 10 give the text's x and dy="24.0000".
      double size = 12;
      const std::string_view written = attribute(tag, "font-size");
      double v = 0;
      if (const auto r = std::from_chars(written.data(), written.data() + written.size(), v);
          r.ec == std::errc{} && std::isfinite(v) && v > 0) {
        size = v;
      }
      out += "x=\"" + std::string(x) + "\" dy=\"" + number(breaks * 1.2 * size) + "\" ";
      added += breaks * 1.2 * size;
    }
    // shown stops growing at the last span with content, so an empty final paragraph adds no lift.
    if (!content.empty()) shown = added;
    out.append(tag.substr(spanStart.size()));
    out.append(content);
    out += spanEnd;
    if (after) out += ' ';
    at = end + spanEnd.size();
  }
  if (at < svg.size()) out.append(svg, at);
  return out;
}

// The base writes into the shared detail::PageGeneratorPages::pages list, from which takePages
// moves pages to out_. A namespace svg gives the prefix svg:, an empty one none.
PageGenerator::PageGenerator(librevenge::RVNGStringVector& pages, const std::string& nmSpace)
    : librevenge::RVNGSVGDrawingGenerator(detail::PageGeneratorPages::pages, nmSpace.c_str()),
      out_(pages),
      prefix_(nmSpace.empty() ? std::string() : nmSpace + ":") {}

void PageGenerator::takePages() {
  // taken_ keeps its place in the shared list, so each page is processed once however often this
  // runs.
  for (; taken_ < detail::PageGeneratorPages::pages.size(); ++taken_) {
    const librevenge::RVNGString& page = detail::PageGeneratorPages::pages[taken_];
    std::string lines = breakTextLines(std::string_view(page.cstr(), page.size()), prefix_, texts_, lifts_);
    // A placeholder fills the picture's box, whose proportions are the picture's own.
    std::sort(pictures_.begin(), pictures_.end());
    // Duplicates are dropped, otherwise the loop below would prefix the same href once per copy.
    pictures_.erase(std::unique(pictures_.begin(), pictures_.end()), pictures_.end());
    const std::string fill = "preserveAspectRatio=\"none\" ";
    for (const std::uint32_t index : pictures_) {
      const std::string href = "xlink:href=\"" + placeholderUri(index) + "\"";
      // The search resumes past the inserted attribute and the matched href, so each occurrence is
      // prefixed once.
      for (std::size_t at = lines.find(href); at != std::string::npos; at = lines.find(href, at + fill.size() + href.size())) {
        lines.insert(at, fill);
      }
    }
    out_.append(librevenge::RVNGString(lines.c_str()));
    // One entry per page, even without pictures; texts_ and lifts_ restart so the next page's
    // texts count from the first.
    pagePictures_.push_back(std::move(pictures_));
    pictures_.clear();
    texts_.clear();
    lifts_.clear();
  }
}

void PageGenerator::drawGraphicObject(const librevenge::RVNGPropertyList& propList) {
  const librevenge::RVNGProperty* type = propList["librevenge:mime-type"];
  const librevenge::RVNGProperty* data = propList["office:binary-data"];
  // A box of one unit: the picture's proportions are fitted into it.
  bool placed = propList["svg:x"] != nullptr;
  // All four box values must be present and share svg:x's unit, since the box is recomputed and
  // written back in that unit.
  for (const char* key : {"svg:y", "svg:width", "svg:height"}) {
    placed = placed && propList[key] != nullptr && propList[key]->getUnit() == propList["svg:x"]->getUnit();
  }
  if (!sink_ || type == nullptr || data == nullptr || !placed) {
    librevenge::RVNGSVGDrawingGenerator::drawGraphicObject(propList);
    return;
  }
  const std::string mimeType = type->getStr().cstr();
  const librevenge::RVNGString encoded = data->getStr();
  std::optional<std::string> bytes = base64Decode(std::string_view(encoded.cstr(), encoded.size()));
  const std::optional<PictureSize> size = bytes ? pictureSize(mimeType, *bytes) : std::nullopt;
  // The picture reaches sink_ only when its bytes decode and its size can be read; a missing index
  // at any step falls back to drawing the original.
  const std::optional<std::uint32_t> index = size ? sink_(mimeType, std::move(*bytes)) : std::nullopt;
  if (!index) {
    librevenge::RVNGSVGDrawingGenerator::drawGraphicObject(propList);
    return;
  }
  // The box the picture fills keeping its proportions, centred in the one given (the SVG
  // default); a rotation or mirroring turns about the same middle.
  const double x = propList["svg:x"]->getDouble(), y = propList["svg:y"]->getDouble();
  const double w = propList["svg:width"]->getDouble(), h = propList["svg:height"]->getDouble();
  // Example: a 200 x 100 box and a 400 x 400 picture give scale min(0.5, 0.25) = 0.25, a 100 x 100
  // box moved 50 right. A scale that is not finite or not positive keeps the given box.
  const double scale = std::min(w / size->width, h / size->height);
  const double fittedW = size->width * scale, fittedH = size->height * scale;
  librevenge::RVNGPropertyList placeholder(propList);
  if (std::isfinite(scale) && scale > 0) {
    const librevenge::RVNGUnit unit = propList["svg:x"]->getUnit();
    placeholder.insert("svg:x", x + (w - fittedW) / 2, unit);
    placeholder.insert("svg:y", y + (h - fittedH) / 2, unit);
    placeholder.insert("svg:width", fittedW, unit);
    placeholder.insert("svg:height", fittedH, unit);
  }
  // Every other property, such as a rotation, stays as given; only the type and bytes become this
  // index's placeholder PNG.
  placeholder.insert("librevenge:mime-type", "image/png");
  const std::string png = placeholderPng(*index);
  placeholder.insert("office:binary-data",
                     librevenge::RVNGBinaryData(reinterpret_cast<const unsigned char*>(png.data()), png.size()));
  librevenge::RVNGSVGDrawingGenerator::drawGraphicObject(placeholder);
  pictures_.push_back(*index);
}

void PageGenerator::startPage(const librevenge::RVNGPropertyList& propList) {
  PageStart start;
  auto text = [&](const char* key) -> std::string {
    const librevenge::RVNGProperty* p = propList[key];
    return p != nullptr ? std::string(p->getStr().cstr()) : std::string();
  };
  start.name = text("draw:name");
  // A width or height that is missing, unparseable or not positive stays empty.
  start.width = svgLengthToPoints(text("svg:width"));
  start.height = svgLengthToPoints(text("svg:height"));
  starts_.push_back(std::move(start));
  librevenge::RVNGSVGDrawingGenerator::startPage(propList);
}

void PageGenerator::endPage() {
  librevenge::RVNGSVGDrawingGenerator::endPage();
  takePages();
}

void PageGenerator::endMasterPage() {
  librevenge::RVNGSVGDrawingGenerator::endMasterPage();
  takePages();
}

void PageGenerator::endDocument() {
  librevenge::RVNGSVGDrawingGenerator::endDocument();
  takePages();
}

void PageGenerator::startTextObject(const librevenge::RVNGPropertyList& propList) {
  texts_.emplace_back();
  // The generator puts the first line's baseline at the box's top, middle or (by default)
  // bottom; the lines added below it are shared out the same way.
  const librevenge::RVNGProperty* align = propList["draw:textarea-vertical-align"];
  const std::string valign = align != nullptr ? align->getStr().cstr() : "bottom";
  // Any other value, such as top, gives a lift of 0: the added lines stay below the first.
  lifts_.push_back(valign == "middle" ? 0.5 : valign == "bottom" ? 1.0 : 0.0);
  inText_ = true;
  // Counters restart per text object; breaks_ holds breaks not yet given to a span.
  paragraphs_ = spans_ = breaks_ = 0;
  librevenge::RVNGSVGDrawingGenerator::startTextObject(propList);
}

void PageGenerator::endTextObject() {
  inText_ = false;
  librevenge::RVNGSVGDrawingGenerator::endTextObject();
}

void PageGenerator::openParagraph(const librevenge::RVNGPropertyList& propList) {
  // The first paragraph starts the text; each later one adds a pending break for the next span.
  if (inText_ && paragraphs_++ > 0) ++breaks_;
  librevenge::RVNGSVGDrawingGenerator::openParagraph(propList);
}

void PageGenerator::openSpan(const librevenge::RVNGPropertyList& propList) {
  if (inText_) {
    // The span's index is stored with the breaks pending before it, matching the tspan order
    // breakTextLines counts.
    if (breaks_ > 0) texts_.back().emplace_back(spans_, breaks_);
    breaks_ = 0;
    ++spans_;
  }
  inSpan_ = true;
  // Kept so insertText can reopen a copy of this span after a separator.
  span_ = propList;
  librevenge::RVNGSVGDrawingGenerator::openSpan(propList);
}

void PageGenerator::closeSpan() {
  inSpan_ = false;
  librevenge::RVNGSVGDrawingGenerator::closeSpan();
}

void PageGenerator::insertText(const librevenge::RVNGString& text) {
  const std::string_view all(text.cstr(), text.size());
  // Outside a span inside a text object, text passes through unchanged and separators are not
  // looked for.
  if (!inText_ || !inSpan_) {
    librevenge::RVNGSVGDrawingGenerator::insertText(text);
    return;
  }
  // Each separator ends the span; the text after it goes on in a copy of the span on a new line.
  std::size_t begin = 0;
  // Example: a, separator, b yields span a, then a reopened span with one break holding b. A
  // separator at the very end leaves an empty new span, which breakTextLines does not count as
  // shown.
  for (std::size_t i = 0; i + 3 <= all.size(); ++i) {
    if (all.compare(i, 3, "\xE2\x80\xA8") != 0 && all.compare(i, 3, "\xE2\x80\xA9") != 0) continue;
    if (i > begin) librevenge::RVNGSVGDrawingGenerator::insertText(std::string(all.substr(begin, i - begin)).c_str());
    const librevenge::RVNGPropertyList span = span_;
    closeSpan();
    ++breaks_;
    openSpan(span);
    begin = i + 3;
    // begin - 1 so the loop's ++i resumes right after the separator.
    i = begin - 1;
  }
  // With no separator, the original string is passed on whole.
  if (begin == 0) {
    librevenge::RVNGSVGDrawingGenerator::insertText(text);
  } else if (begin < all.size()) {
    librevenge::RVNGSVGDrawingGenerator::insertText(std::string(all.substr(begin)).c_str());
  }
}

}  // namespace diagramkit
