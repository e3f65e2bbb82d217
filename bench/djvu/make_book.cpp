// Writes a PDF book for the DjVu benchmarks: A4 pages of running text (black, with coloured
// headings and a coloured rule) and, with --colour, a photograph-like picture on every other
// page, so that a DjVu made of it has pages of shapes over a picture.
//   make_book PAGES OUT.pdf [--colour]
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The word distribution in main draws every entry of this array with equal chance, so its upper
// bound is computed from the array's own size, and any word added here joins the draw.
const char* const kWords[] = {"lantern", "quartz", "meadow", "harbour", "copper", "orchard", "signal", "willow",
                              "granite", "ember", "folio", "tundra", "velvet", "cinder", "marble", "thistle",
                              "a", "of", "the", "and", "to", "in", "is", "it", "on", "by"};

// A smooth picture with some grain, as a photograph is.
cairo_surface_t* picture(std::mt19937& random, int w, int h) {
  // In cairo's RGB24 format each pixel is a 32-bit word with red in bits 16 to 23, green in 8 to
  // 15 and blue in 0 to 7, and rows lie stride bytes apart, which may exceed w times 4, so each
  // row is addressed from data plus y times stride.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::uniform_real_distribution<double> phase(0, 6.28);
  const double a = phase(random), b = phase(random), c = phase(random);
  std::uniform_int_distribution<int> grain(-12, 12);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      auto channel = [&](double p, double fx, double fy) {
        // Each channel is a product of a sine across x and a cosine across y, with its own phase
        // and frequencies, giving 128 plus or minus 100 plus grain of up to 12, so values stay
        // between 16 and 240 before the clamp.
        const double v = 128 + 100 * std::sin(p + x * fx) * std::cos(p + y * fy) + grain(random);
        return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
      };
      row[x] = channel(a, 0.011, 0.017) << 16 | channel(b, 0.019, 0.007) << 8 | channel(c, 0.005, 0.013);
    }
  }
  // Pixels were written straight into the surface's memory, so cairo must be told they changed
  // before the surface is painted.
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PAGES OUT.pdf [--colour]\n", argv[0]);
    return 2;
  }
  const int pages = std::atoi(argv[1]);
  const bool colour = argc > 3 && std::strcmp(argv[3], "--colour") == 0;
  // A4 in PDF points, 72 to the inch.
  const double width = 595, height = 842;
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[2], width, height);
  cairo_t* cr = cairo_create(surface);
  // A fixed seed makes every run with the same arguments draw the same words and pictures.
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> word(0, sizeof kWords / sizeof *kWords - 1);
  for (int p = 0; p < pages; ++p) {
    double y = 72;
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 18);
    if (colour) cairo_set_source_rgb(cr, 0.7, 0.1, 0.1);
    cairo_move_to(cr, 60, y);
    cairo_show_text(cr, ("Chapter " + std::to_string(p + 1)).c_str());
    if (colour) cairo_set_source_rgb(cr, 0.1, 0.3, 0.7);
    cairo_rectangle(cr, 60, y + 8, width - 120, 3);
    cairo_fill(cr);
    y += 36;
    // Even indexes are chapters 1, 3, 5 and so on.
    if (colour && p % 2 == 0) {
      cairo_surface_t* image = picture(random, 600, 400);
      cairo_save(cr);
      cairo_translate(cr, 60, y);
      // Maps the 600 by 400 pixels onto 475 by 300 points, since width minus 120 is 475; the
      // following y += 315 leaves 15 points below the picture.
      cairo_scale(cr, (width - 120) / 600, 300.0 / 400);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(image);
      y += 315;
    }
    cairo_select_font_face(cr, "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10.5);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Lines run 14 points apart until 72 points above the bottom edge.
    for (; y < height - 72; y += 14) {
      std::string line;
      cairo_text_extents_t e;
      for (;;) {
        // Words are added greedily until the next one would pass the 475-point text width; the
        // word that overflows is dropped.
        const std::string next = line + (line.empty() ? "" : " ") + kWords[word(random)];
        cairo_text_extents(cr, next.c_str(), &e);
        if (e.x_advance > width - 120) break;
        line = next;
      }
      cairo_move_to(cr, 60, y);
      cairo_show_text(cr, line.c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing flushes the PDF to the file; write errors show only in the surface status, which is
  // checked afterwards.
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}
