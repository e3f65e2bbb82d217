#pragma once
// Small Lotus 1-2-3 sheets (.wk1) for the tests: labels and numbers with their display
// formats, and the columns' widths, as the format's records hold them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct LotusCell {
  int column = 0, row = 0;
  std::string label;  // a label when not empty, else the number
  double number = 0;
  std::uint8_t format = 0xF1;  // general; 0xF9 a date (MM/DD/YY), 0x0N fixed with N decimals
};

// A sheet with `columnWidths` (in characters, one a column from A) and the cells.
inline std::string wk1Sheet(const std::vector<int>& columnWidths, const std::vector<LotusCell>& cells) {
  std::string out;
  auto u16 = [](std::string& s, int v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
  };
  auto record = [&](int type, const std::string& body) {
    u16(out, type);
    u16(out, static_cast<int>(body.size()));
    out += body;
  };
  int lastColumn = 0, lastRow = 0;
  for (const LotusCell& c : cells) {
    lastColumn = std::max(lastColumn, c.column);
    lastRow = std::max(lastRow, c.row);
  }
  std::string body;
  u16(body, 0x0406);
  record(0x00, body);  // BOF: 1-2-3 release 2
  body.clear();
  for (int v : {0, 0, lastColumn, lastRow}) u16(body, v);
  record(0x06, body);  // the range the cells take
  for (size_t i = 0; i < columnWidths.size(); ++i) {
    body.clear();
    u16(body, static_cast<int>(i));
    body += static_cast<char>(columnWidths[i]);
    record(0x08, body);  // a column's width
  }
  for (const LotusCell& c : cells) {
    body.clear();
    body += static_cast<char>(c.format);
    u16(body, c.column);
    u16(body, c.row);
    if (!c.label.empty()) {
      body += '\'' + c.label;
      body += '\0';
      record(0x0F, body);  // a label, set left
    } else {
      char bytes[8];
      std::memcpy(bytes, &c.number, 8);
      body.append(bytes, 8);
      record(0x0E, body);  // a number
    }
  }
  record(0x01, std::string());  // EOF
  return out;
}

}  // namespace testsupport
