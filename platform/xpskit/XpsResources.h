#pragma once
// Resources of a package that cairo or libgxps cannot read safely, made safe before libgxps
// reads them.
//
// Fonts: cairo reads the name table of a TrueType or OpenType font it embeds as far as the
// table's record count says, and copies names from wherever the records point, without looking
// at the table's length: a table cut short, or records pointing past it, have it read memory that
// is not the font's. Such a table keeps the records that lie inside it; a name that does not is
// emptied.
//
// JPEG images: libgxps leaves the decoder of an image libjpeg cannot read undestroyed (its
// memory lost), and when an image ends before libjpeg is done with it, it hands libjpeg no more
// data, not even the end marker it means to; libjpeg then reads past its buffer, or skips over a
// marker segment without end. An image whose header libjpeg cannot read, or that would be drawn
// from more than 2^28 pixels, is left out (its page is drawn without it); one whose markers run
// past its end gets end markers after it, more than the longest segment can pass over, so that
// libjpeg meets one and stops there.
//
// PNG images: libgxps hands libpng whatever its buffer held before for the bytes past the image's
// end, as many as a chunk says it holds (up to 2 GiB, run through a checksum). A PNG image whose
// chunks do not lie inside it up to its end chunk, or whose header states more than 2^28 pixels,
// is left out; so is a TIFF image of more than 2^28 pixels.

#include <string>
#include <string_view>

namespace xpskit {

// Whether a part that begins with `head` (its first 32 bytes, or all of it when shorter) may be
// a font or an image that needs making safe.
bool mayNeedRepair(std::string_view head, std::string_view partName);

enum class ResourceRepair {
  None,      // read as it is
  Mend,      // read as safeResource() gives it
  LeaveOut,  // not read at all
};

// What the part `partName` needs: a font as libgxps reads one (as it is, or with the obfuscation
// its GUID name undoes), or a JPEG, PNG or TIFF image.
ResourceRepair resourceRepair(std::string_view data, std::string_view partName);

// The part mended; unchanged when it needs nothing.
std::string safeResource(std::string data, std::string_view partName);

}  // namespace xpskit
