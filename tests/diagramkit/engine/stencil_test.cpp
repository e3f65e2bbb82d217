// Stencils, and drawings without pages, drawn as their masters with their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "diagramkit/engine/PageFile.h"
#include "diagramkit/engine/StencilSheet.h"
#include "diagramkit/engine/TextMeasurer.h"
#include "engine_test_support.h"
#include "support/corpus.h"
#include "support/temp_dir.h"
#include "support/visio_binary.h"
#include "support/visio_builder.h"

namespace {

using enginetest::PdfWord;
using testsupport::VisioPage;
namespace fs = std::filesystem;

// How many masters the peer draws of a stencil.
int peerMasterCount(const fs::path& src) {
  const std::string xhtml = enginetest::commandOutput("vss2xhtml " + enginetest::shellQuoted(src) + " 2>/dev/null");
  int n = 0;
  for (std::size_t at = xhtml.find("<svg:svg"); at != std::string::npos; at = xhtml.find("<svg:svg", at + 1)) ++n;
  return n;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Where a text stands: the runs of consecutive words that spell it, as one box each.
std::vector<PdfWord> find(const std::vector<PdfWord>& words, const std::string& text) {
  const std::vector<std::string> parts = wordsOf(text);
  std::vector<PdfWord> found;
  for (std::size_t i = 0; !parts.empty() && i + parts.size() <= words.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; match && k < parts.size(); ++k)
      match = words[i + k].text == parts[k] && words[i + k].page == words[i].page;
    if (!match) continue;
    PdfWord box = words[i];
    box.text = text;
    for (std::size_t k = 1; k < parts.size(); ++k) {
      box.xMin = std::min(box.xMin, words[i + k].xMin);
      box.xMax = std::max(box.xMax, words[i + k].xMax);
      box.yMin = std::min(box.yMin, words[i + k].yMin);
      box.yMax = std::max(box.yMax, words[i + k].yMax);
    }
    found.push_back(box);
  }
  return found;
}

double distance(const PdfWord& a, const PdfWord& b) {
  return std::hypot((a.xMin + a.xMax - b.xMin - b.xMax) / 2, (a.yMin + a.yMax - b.yMin - b.yMax) / 2);
}

bool overlap(const PdfWord& a, const PdfWord& b) {
  return a.page == b.page && a.xMin < b.xMax && b.xMin < a.xMax && a.yMin < b.yMax && b.yMin < a.yMax;
}

// A master as its sheet must show it: its name, under the text its shape draws ("" for a
// shape whose text the test does not know).
struct Shown {
  std::string name;
  std::string text;
};

struct StencilCase {
  const char* what;
  std::function<fs::path(const testsupport::TempDir&)> make;
  double width, height;  // of every sheet
  std::vector<Shown> masters;
};

TEST(Stencils, AreDrawnAsTheirMastersEachWithItsNameUnderIt) {
  const std::vector<VisioPage> birds = {
      {5, 4, "Kestrel", "Heron"}, {2, 2, "Osprey", "Fish &amp; Chips"}, {3, 1, "Plover", "\xC4\x8C\xC3\xA1p"}};
  const std::vector<Shown> birdsShown = {{"Heron", "Kestrel"}, {"Fish & Chips", "Osprey"}, {"\xC4\x8C\xC3\xA1p", "Plover"}};
  std::vector<VisioPage> flock;
  std::vector<Shown> flockShown;
  for (int i = 1; i <= 40; ++i) {
    flock.push_back({1, 1, "t" + std::to_string(i), "Bird " + std::to_string(i)});
    flockShown.push_back({"Bird " + std::to_string(i), "t" + std::to_string(i)});
  }
  std::vector<StencilCase> cases = {
      // An XML stencil holds a blank page beside its masters; the masters are drawn, on
      // sheets of that page's size.
      {"XML stencil with its blank page",
       [&](const testsupport::TempDir& d) {
         return d.write("birds.vsx", testsupport::vdxDocument({{11, 8.5, "", "", false}}, birds));
       },
       792, 612, birdsShown},
      {"XML drawing with masters and no pages",
       [&](const testsupport::TempDir& d) { return d.write("birds.vdx", testsupport::vdxDrawing(birds, true)); }, 612,
       792, birdsShown},
      {"VSDX package with masters and no pages",
       [&](const testsupport::TempDir& d) {
         EXPECT_TRUE(testsupport::writeVsdx(d / "birds.vsdx", {}, birds));
         return d / "birds.vsdx";
       },
       612, 792, birdsShown},
      {"more masters than one sheet holds",
       [&](const testsupport::TempDir& d) { return d.write("flock.vsx", testsupport::vdxDrawing(flock, true)); }, 612,
       792, flockShown},
  };
  if (testsupport::corpusPresent("visio")) {
    // A real drawing's masters without its pages, in a binary file named as a stencil.
    const fs::path plan = testsupport::corpusPath("visio/Visio11PlanWithDimensions.vsd");
    cases.push_back({"binary stencil",
                     [plan](const testsupport::TempDir& d) {
                       EXPECT_TRUE(testsupport::writeStencilFromDrawing(plan, d / "plan.vss"));
                       return d / "plan.vss";
                     },
                     612, 792, {{"\"L\" Room", ""}, {"Wall", ""}, {"Dimension line", ""}, {"Space", ""}, {"\"L\" Room.7", ""}}});
  }
  for (const StencilCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const fs::path src = c.make(dir);
    const fs::path out = dir / "out.pdf";
    const enginetest::Conversion conv = enginetest::convert(src, out);
    ASSERT_TRUE(enginetest::convertedSoundly(conv, out));
    const auto pages = enginetest::readPdf(out);
    ASSERT_TRUE(pages);
    for (const auto& page : *pages) {
      EXPECT_NEAR(page.width, c.width, 0.01);
      EXPECT_NEAR(page.height, c.height, 0.01);
    }
    EXPECT_EQ(getVSDFilePageNum(src), static_cast<int>(pages->size()));
    EXPECT_EQ(peerMasterCount(src), static_cast<int>(c.masters.size()));

    const std::vector<PdfWord> words = enginetest::pdfWordBoxes(out);
    std::vector<PdfWord> names, texts;
    for (const Shown& m : c.masters) {
      const std::vector<PdfWord> name = find(words, m.name);
      ASSERT_EQ(name.size(), 1u) << m.name;
      names.push_back(name[0]);
      if (m.text.empty()) continue;
      const std::vector<PdfWord> text = find(words, m.text);
      ASSERT_EQ(text.size(), 1u) << m.text;
      texts.push_back(text[0]);
      // Under its own shape: below its text, and nearer to it than to any other shape's.
      EXPECT_EQ(name[0].page, text[0].page) << m.name;
      EXPECT_GE(name[0].yMin, text[0].yMax) << m.name;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k == i || texts[k].page != names[i].page) continue;
        EXPECT_LT(distance(names[i], texts[i]), distance(names[i], texts[k]))
            << names[i].text << " is nearer to " << texts[k].text;
      }
    }
    // In the stencil's order: across a row, then down, then on the next sheet.
    for (std::size_t i = 1; i < names.size(); ++i) {
      const PdfWord& a = names[i - 1];
      const PdfWord& b = names[i];
      const bool sameRow = a.page == b.page && std::abs(a.yMin - b.yMin) < 1;
      EXPECT_TRUE(b.page > a.page || (a.page == b.page && b.yMin > a.yMin + 1) || (sameRow && b.xMin > a.xMax))
          << a.text << " before " << b.text;
    }
  }
  LECTERN_NEEDS_CORPUS("visio");
}

// A name wider than its cell is broken onto a second line and shortened there, and a word
// wider than the cell is broken inside: no name runs into its neighbours'.
TEST(Stencils, LongNamesStayInTheirCells) {
  testsupport::TempDir dir;
  const std::string longName =
      "Pneumatic conveyor transfer station with rotary airlock valve, dust collector and service platform";
  const std::string longWord = "Supercalifragilisticexpialidociously-pneumonoultramicroscopic";
  const fs::path src = dir.write(
      "long.vsx", testsupport::vdxDrawing({{1, 1, "", "Heron"}, {1, 1, "", longName}, {1, 1, "", "Egret"},
                                           {1, 1, "", longWord}, {1, 1, "", "Crane"}},
                                          true));
  const enginetest::Conversion conv = enginetest::convert(src, dir / "out.pdf");
  ASSERT_TRUE(enginetest::convertedSoundly(conv, dir / "out.pdf"));
  const std::vector<PdfWord> words = enginetest::pdfWordBoxes(dir / "out.pdf");
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t k = i + 1; k < words.size(); ++k)
      EXPECT_FALSE(overlap(words[i], words[k])) << words[i].text << " and " << words[k].text;
  }
  const auto heron = find(words, "Heron");
  const auto egret = find(words, "Egret");
  const auto crane = find(words, "Crane");
  ASSERT_EQ(heron.size(), 1u);
  ASSERT_EQ(egret.size(), 1u);
  ASSERT_EQ(crane.size(), 1u);
  // The long name between its neighbours' names, on two lines, the second ending in an ellipsis.
  std::vector<PdfWord> between;
  for (const PdfWord& w : words) {
    if (w.xMin > heron[0].xMax && w.xMax < egret[0].xMin && w.yMin >= heron[0].yMin - 1) between.push_back(w);
  }
  ASSERT_FALSE(between.empty());
  EXPECT_EQ(between.front().text, "Pneumatic");
  EXPECT_TRUE(between.back().text.ends_with("\xE2\x80\xA6")) << between.back().text;
  EXPECT_LE(between.back().yMin - between.front().yMin, 20) << "more than two lines";
  // The long word between Egret and Crane, broken into pieces that each fit there.
  std::string pieces;
  for (const PdfWord& w : words) {
    if (w.xMin > egret[0].xMax && w.xMax < crane[0].xMin) pieces += w.text;
  }
  EXPECT_TRUE(pieces.starts_with("Supercalifragilistic")) << pieces;
}

// Names are printed as text on one line whatever bytes they hold: markup characters, control
// characters and bytes that are no UTF-8 included.
TEST(Stencils, AnyNameIsPrintedAsText) {
  const std::string square =
      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"1in\" height=\"1in\" viewBox=\"0 0 72 72\"><svg:rect x=\"10\" y=\"10\" width=\"50\" "
      "height=\"50\"/></svg:svg>";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"<b>&amp;\"x\"", {"<b>&amp;\"x\""}},
      {"tab\there\nand\x01there", {"tab", "here", "and", "there"}},
      {"bad\xff\xc3(bytes", {"bad\xEF\xBF\xBD\xEF\xBF\xBD(bytes"}},
      {"", {}},
  };
  const auto measurer = diagramkit::makePangoTextMeasurer();
  for (const auto& [name, words] : cases) {
    SCOPED_TRACE(name);
    testsupport::TempDir dir;
    const std::vector<std::string> sheets = diagramkit::layOutMasters({{name, square}}, 612, 792, *measurer);
    ASSERT_EQ(sheets.size(), 1u);
    std::string error;
    ASSERT_TRUE(diagramkit::renderPageSVG(sheets[0], 612, 792, dir / "sheet.pdf", &error)) << error;
    EXPECT_EQ(enginetest::pdfWords(dir / "sheet.pdf"), words);
  }
}

}  // namespace
