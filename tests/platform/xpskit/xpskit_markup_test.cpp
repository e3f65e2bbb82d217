// Markup on which libgxps would stop the whole process, found and made safe.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/pdfkit/PDFDocument.h"
#include "platform/xpskit/XpsKit.h"
#include "platform/xpskit/XpsMarkup.h"
#include "support/corpus.h"
#include "support/temp_dir.h"
#include "support/xps_builder.h"
#include "support/xps_convert.h"

using namespace xpskit;

// Each case pairs path data with what safeGeometry should keep: the text up to, but not including,
// the first command letter libgxps has no command for, or the whole text when libgxps would give
// up reading before it reaches that letter. For example, "M 0,0 L 10,0 10,10 Z I 5" keeps
// everything before "I", including the space in front of it.
TEST(XpsGeometry, GeometryIsCutBeforeACommandLibgxpsDoesNotKnow) {
  struct Case {
    const char* data;
    const char* safe;
  };
  const Case cases[] = {
      {"M 0,0 L 10,0 10,10 Z", "M 0,0 L 10,0 10,10 Z"},
      {"M 0,0 L 10,0 10,10 Z I 5", "M 0,0 L 10,0 10,10 Z "},
      {"I", ""},
      {"M0,0L10,10X", "M0,0L10,10"},
      // libgxps reads an exponent as part of its number.
      {"M 1e2,2E-3 L 3.5e+1,4", "M 1e2,2E-3 L 3.5e+1,4"},
      {"M 0,0 e 4", "M 0,0 "},
      {"m 0,0 h 5 v 5 c 1,1 2,2 3,3 q 1,1 2,2 s 1,1 2,2 a 1,1 0 1 0 2,2 z E", "m 0,0 h 5 v 5 c 1,1 2,2 3,3 q 1,1 2,2 s 1,1 2,2 a 1,1 0 1 0 2,2 z "},
      // The fill rule takes the token after it, whatever it is; the one after that is a command.
      {"F I", "F I"},
      {"F 1 I", "F 1 "},
      // libgxps gives up before it reaches the letter: at a token it cannot read, at a point
      // that lacks its comma, at a sign without digits.
      {"M 0,0 # I", "M 0,0 # I"},
      {"M 0,0 L 1,2 3 I", "M 0,0 L 1,2 3 I"},
      {"M 0,0 C 1,2 X", "M 0,0 C 1,2 X"},
      {"M 0,0 + I", "M 0,0 + I"},
      {"M 1e999,0 I", "M 1e999,0 I"},
      {"{StaticResource G}", "{StaticResource G}"},
      {"", ""},
  };
  // The input is streamed on failure so that the failing case can be told apart from the others in
  // the list.
  for (const Case& c : cases) EXPECT_EQ(safeGeometry(c.data), c.safe) << c.data;
  // libgxps is given a C string: a NUL ends it.
  EXPECT_EQ(safeGeometry(std::string("M 0,0\0 I", 8)), std::string("M 0,0\0 I", 8));
}

// wholeCurves keeps only as many points as make whole curves of perCurve points each, and drops
// the rest. Four points at three per curve keep the first three, and one point at three per curve
// keeps none. The third case shows that a run of spaces between points comes back as a single
// space.
TEST(XpsGeometry, BezierPointsAreCutToWholeCurves) {
  struct Case {
    const char* points;
    int perCurve;
    const char* whole;
  };
  for (const Case& c : {Case{"1,1 2,2 3,3", 3, "1,1 2,2 3,3"}, Case{"1,1 2,2 3,3 4,4", 3, "1,1 2,2 3,3"},
                        Case{"1,1  2,2 3,3", 2, "1,1 2,2"}, Case{"1,1 2,2", 2, "1,1 2,2"}, Case{"5,5", 3, ""},
                        Case{"", 3, ""}}) {
    EXPECT_EQ(wholeCurves(c.points, c.perCurve), c.whole) << c.points;
  }
}

namespace {

// The page namespace comes from test support, so pages built here match those built by
// addXpsPackage.
const std::string kNs = testsupport::xpsNamespace();
// This declares the x prefix, so that an x:Key attribute on a resource is well-formed XML.
const std::string kKey = "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";

// Wraps inner markup in a FixedPage of 816 by 1056, the same size that onePage and inPieces give
// addXpsPackage for the page.
std::string page(const std::string& inner) {
  return "<FixedPage xmlns=\"" + kNs + "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">" + inner + "</FixedPage>";
}
// A red rectangle over the top left of the page, then a letter libgxps knows no command for.
const std::string kStops = "<Path Data=\"M 0,0 L 400,0 400,300 0,300 Z I 5\" Fill=\"#FFFF0000\"/>";

// Widens each ASCII byte to two bytes: the zero byte goes first when bigEndian, so "<" becomes
// "\0<" big-endian and "<\0" little-endian. No byte order mark is written; callers prepend one
// where a case needs it.
std::string utf16(const std::string& ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    out += bigEndian ? '\0' : c;
    out += bigEndian ? c : '\0';
  }
  return out;
}

// The page's part written as interleaved pieces, split inside the geometry before " Z".
std::string inPieces(const std::string& markup) {
  testsupport::ZipWriter zip;
  testsupport::addXpsPackage(zip, {{816, 1056, {}, false}});
  const std::string part = "Documents/1/Pages/1.fpage";
  // The markup must contain " Z". Without it, find gives npos and the second substr throws
  // std::out_of_range.
  const size_t cut = markup.find(" Z");
  // Splitting here leaves the geometry to be made safe divided across two zip entries, with the
  // unknown letter in the second.
  zip.add(part + "/[0].piece", markup.substr(0, cut));
  zip.add(part + "/[1].last.piece", markup.substr(cut));
  return zip.bytes();
}

// Builds a whole package in memory whose single page is the given markup.
std::string onePage(const std::string& markup) {
  testsupport::ZipWriter zip;
  testsupport::addXpsPackage(zip, {{816, 1056, markup}});
  return zip.bytes();
}

// Gives each test its own TempDir; out() names the PDF that convert writes there.
class XpsMarkupTest : public ::testing::Test {
 protected:
  // Converts as the module does; the end codes.
  std::vector<int32_t> convert(const std::string& source) { return testsupport::convertXps(source, out()); }
  std::string out() const { return (dir / "out.pdf").string(); }

  testsupport::TempDir dir;
};

}  // namespace

// Each of these but the last stops a process that hands the package to libgxps as it is; with the
// last, libgxps reads past the points it was given.
TEST_F(XpsMarkupTest, MarkupLibgxpsCannotReadSafelyIsDrawnFromASafeCopy) {
  // Temporary files go under dir/tmp, so the check at the end of the test can see whether the safe
  // copies were removed.
  const testsupport::TmpdirOverride tmp(dir / "tmp");
  // The %s placeholder receives the PathGeometry's attributes; the Path then draws that geometry
  // through its key.
  const std::string inResource =
      "<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key=\"G\" " + kKey + " %s/></ResourceDictionary>"
      "</FixedPage.Resources><Path Data=\"{StaticResource G}\" Fill=\"#FFFF0000\"/>";
  // Only the first %s is replaced; the template holds exactly one.
  auto resource = [&](const std::string& attributes) {
    std::string s = inResource;
    s.replace(s.find("%s"), 2, attributes);
    return page(s);
  };
  struct Case {
    const char* name;
    std::string package;
    bool drawsTheRectangle;
  };
  // Cases with drawsTheRectangle false must still convert to one page, but their pixels are not
  // checked.
  const Case cases[] = {
      {"path data", onePage(page(kStops)), true},
      {"a character reference", onePage(page("<Path Data=\"M 0,0 L 400,0 400,300 0,300 Z &#73; 5\" Fill=\"#FFFF0000\"/>")), true},
      {"a line end before the letter", onePage(page("<Path Data=\"M 0,0 L 400,0 400,300\n0,300 Z I\" Fill=\"#FFFF0000\"/>")), true},
      {"single quotes, spaces around =", onePage(page("<Path Data = 'M 0,0 L 400,0 400,300 0,300 Z I' Fill='#FFFF0000'/>")), true},
      // What looks like a tag inside these is none: the geometry after them is the page's.
      {"after a comment", onePage(page("<!-- > <x a=\"-->" + kStops)), true},
      {"after CDATA", onePage(page("<![CDATA[ > <x a=\"]]>" + kStops)), true},
      {"after a processing instruction", onePage(page("<?pi > <x a=\"?>" + kStops)), true},
      {"after a DOCTYPE", onePage(page("<!DOCTYPE x [ <!ENTITY e \"> <x a=\"> ]>" + kStops)), true},
      {"a clip", onePage(page("<Canvas Clip=\"M 0,0 L 800,0 800,800 0,800 Z X\"><Path Data=\"M 0,0 L 400,0 400,300 0,300 Z\" "
                              "Fill=\"#FFFF0000\"/></Canvas>")), true},
      {"figures of a geometry", onePage(page("<Path Fill=\"#FFFF0000\"><Path.Data><PathGeometry Figures=\"M 0,0 L 400,0 "
                                             "400,300 0,300 Z X\"/></Path.Data></Path>")), true},
      {"a resource", onePage(resource("Figures=\"M 0,0 L 400,0 400,300 0,300 Z I\"")), true},
      {"a reference a copied resource reads again", onePage(resource("Figures=\"M 0,0 L 400,0 400,300 0,300 Z &amp;#73;\"")), true},
      {"an attribute a copied resource makes of a quote",
       onePage(resource("Transform=\"1,0,0,1,0,0&quot; Figures=&quot;M 0,0 L 400,0 400,300 0,300 Z I\"")), false},
      {"UTF-16, little-endian with a byte order mark", onePage("\xFF\xFE" + utf16(page(kStops), false)), true},
      {"UTF-16, big-endian with a byte order mark", onePage("\xFE\xFF" + utf16(page(kStops), true)), true},
      {"UTF-16 without a byte order mark", onePage(utf16(page(kStops), false)), true},
      {"interleaved pieces", inPieces(page(kStops)), true},
      {"Bézier points that make no whole curve",
       onePage(page("<Path Fill=\"#FFFF0000\"><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\"><PolyBezierSegment "
                    "Points=\"400,0 400,300 0,300 9,9\"/></PathFigure></PathGeometry></Path.Data></Path>")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same source file.
    const auto src = dir.write("page.xps", c.package).string();
    // Only the result is checked here; the copy is deleted because convert makes its own.
    EXPECT_EQ(repairMarkup(src, (dir / "safe.xps").string(), nullptr), MarkupRepair::Repaired);
    std::filesystem::remove(dir / "safe.xps");
    // Removing the PDF ensures that the document opened below is the one this case wrote.
    std::filesystem::remove(out());
    // Capture starts after the direct repair, so "made safe" can only come from convert.
    foundation::ScopedLogCapture log;
    // Exactly one code is expected: the completion code.
    ASSERT_EQ(convert(src), std::vector<int32_t>{QFXpsConverterEndComplete});
    EXPECT_TRUE(log.contains("made safe"));
    auto pdf = pdfkit::PDFDocument::initWithURL(QString::fromStdString(out()));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->pageCount(), 1);
    if (c.drawsTheRectangle) {
      // At a quarter of the page's size, pixel (10,10) lies at page point (40,40), inside the red
      // rectangle that spans 0 to 400 by 0 to 300.
      const QImage image = pdf->pageAtIndex(0)->render(0.25);
      EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    }
  }
  // The safe copies went with their documents.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

// Corpus files are added only when present. The built pages cover exponents, a fill rule followed
// by a command, an unknown letter only inside a comment, whole Bézier curves and a resource
// nothing uses.
TEST_F(XpsMarkupTest, PackagesLibgxpsReadsSafelyAreReadAsTheyAre) {
  std::vector<std::string> sources;
  if (testsupport::corpusPresent("xps")) {
    for (const char* f : {"testPPT.xps", "testXPSWithDataDescriptor.xps", "test_text.xps"})
      sources.push_back((testsupport::corpusPath("xps") / f).string());
  }
  const std::string markups[] = {
      page("<Path Data=\"M 1e2,0 L 4E2,0 400,3e+2 0,300 Z F 1 M 5,5 h 1 v 1 z\" Fill=\"#FFFF0000\"/>"),
      page("<Path Data=\"{StaticResource Missing}\" Fill=\"#FFFF0000\"/><!-- Data=\"I\" -->"),
      page("<Path Fill=\"#FFFF0000\"><Path.Data><PathGeometry><PathFigure StartPoint=\"0,0\"><PolyBezierSegment "
           "Points=\"1,1 2,2 3,3\"/><PolyQuadraticBezierSegment Points=\"1,1 2,2\"/></PathFigure></PathGeometry>"
           "</Path.Data></Path>"),
      page("<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key=\"G\" " + kKey +
           " Figures=\"M 0,0 L 9,9 Z\"/></ResourceDictionary></FixedPage.Resources>"),
  };
  // Each markup is written as a package of its own, numbered so that no file overwrites another.
  for (size_t i = 0; i < std::size(markups); ++i) sources.push_back(dir.write("safe" + std::to_string(i) + ".xps", onePage(markups[i])).string());
  for (const auto& src : sources) {
    SCOPED_TRACE(src);
    const auto copy = dir / "copy.xps";
    EXPECT_EQ(repairMarkup(src, copy.string(), nullptr), MarkupRepair::NotNeeded);
    // NotNeeded must leave no copy behind.
    EXPECT_FALSE(std::filesystem::exists(copy));
  }
  LECTERN_NEEDS_CORPUS("xps");
}

// The 4096 spaces push the page part past the limit of 2048 passed below. The same package must
// fail with a "too large" reason and no copy, then be repaired under the default limit.
TEST_F(XpsMarkupTest, APackageTooLargeToBeMadeSafeFailsAndLeavesNothing) {
  const auto src = dir.write("page.xps", onePage(page(kStops + std::string(4096, ' '))));
  const auto copy = dir / "copy.xps";
  std::string why;
  EXPECT_EQ(repairMarkup(src.string(), copy.string(), &why, 2048), MarkupRepair::Failed);
  EXPECT_NE(why.find("too large"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(repairMarkup(src.string(), copy.string(), &why), MarkupRepair::Repaired);
}
