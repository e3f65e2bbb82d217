#pragma once
// Embedded fonts that cairo cannot write into a PDF safely, made safe before libgxps reads them.
//
// cairo reads the name table of a TrueType or OpenType font it embeds as far as the table's
// record count says, and copies names from wherever the records point, without looking at the
// table's length: a table cut short, or records pointing past it, have it read memory that is not
// the font's. Such a table keeps the records that lie inside it; a name that does not is emptied.

#include <string>
#include <string_view>

namespace xpskit {

// Whether a part that begins with `head` (its first 32 bytes, or all of it when shorter) may be
// a font as libgxps reads one.
bool mayBeFont(std::string_view head, std::string_view partName);

// Whether the part `partName`, read as a font as libgxps reads one (as it is, or with the
// obfuscation its GUID name undoes), has a name table that needs making safe.
bool fontNeedsRepair(std::string_view data, std::string_view partName);

// The part with its font's name table made safe; unchanged when it needs nothing.
std::string safeFont(std::string data, std::string_view partName);

}  // namespace xpskit
