#pragma once
// A stencil shown as its masters: each master's drawing with its name under it, in a grid on
// pages of the drawing's size.

#include <string>
#include <vector>

namespace diagramkit {

class TextMeasurer;

struct MasterDrawing {
  std::string name;  // UTF-8
  std::string svg;   // the master as libvisio draws it: one svg:svg page
};

// The masters in their order, in a grid of cells on pages of `width` x `height` points (US
// Letter when either is not a positive size). A cell holds what its master draws, cut to the
// drawn extent and centred, scaled down to fit and never enlarged, and the master's name
// centred under it on at most two lines (shortened with an ellipsis beyond). Each page is one
// svg:svg element with the namespaces of the page generator's pages.
std::vector<std::string> layOutMasters(const std::vector<MasterDrawing>& masters, double width, double height,
                                       TextMeasurer& measurer);

}  // namespace diagramkit
