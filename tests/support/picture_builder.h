#pragma once
// Small pictures as Works and WordPerfect documents hold them, made byte by byte: Windows
// metafiles (plain, as OLE presentations keep them, or placeable), enhanced metafiles, 32-bit
// BMPs with an alpha channel, bare DIBs, and the opening of a QuickDraw picture. Each metafile
// fills itself with one colour and writes one word over it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/emf_builder.h"

namespace testsupport {

// Bytes in Windows order (red, green, blue, 0) of a colour given as 0xRRGGBB.
inline std::uint32_t colorRef(std::uint32_t rgb) {
  return ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16);
}

// A WMF of `width` x `height` logical units (a placeable one at `unitsPerInch`), filled with
// `rgb`, `word` written in black 1/4 of its height tall near its top left.
inline std::string wmfPicture(int width, int height, std::uint32_t rgb, const std::string& word, bool placeable,
                              int unitsPerInch = 1440) {
  std::string records;
  std::uint32_t maxRecord = 0;
  auto record = [&](std::uint16_t function, const Le& params) {
    Le r;
    const auto words = static_cast<std::uint32_t>(3 + params.b.size() / 2);
    r.u32(words).u16(function).raw(params.b);
    records += r.b;
    maxRecord = std::max(maxRecord, words);
  };
  record(0x0103, Le().u16(8));                                                  // SETMAPMODE anisotropic
  record(0x020B, Le().i16(0).i16(0));                                           // SETWINDOWORG
  record(0x020C, Le().i16(static_cast<std::int16_t>(height)).i16(static_cast<std::int16_t>(width)));  // SETWINDOWEXT
  record(0x02FC, Le().u16(0).u32(colorRef(rgb)).u16(0));                         // CREATEBRUSHINDIRECT: object 0
  record(0x012D, Le().u16(0));                                                   // SELECTOBJECT brush
  record(0x02FA, Le().u16(5).i16(0).i16(0).u32(0));                             // CREATEPENINDIRECT null: object 1
  record(0x012D, Le().u16(1));
  record(0x041B, Le().i16(static_cast<std::int16_t>(height)).i16(static_cast<std::int16_t>(width)).i16(0).i16(0));  // RECTANGLE
  std::string face("Arial");
  face.resize(32, '\0');
  record(0x02FB, Le().i16(static_cast<std::int16_t>(-height / 4)).i16(0).i16(0).i16(0).i16(400)  // CREATEFONTINDIRECT: object 2
                     .u16(0).u16(0).u16(0).u16(0).raw(face));
  record(0x012D, Le().u16(2));
  record(0x0102, Le().u16(1));                                                   // SETBKMODE transparent
  record(0x0209, Le().u32(0));                                                   // SETTEXTCOLOR black
  record(0x012E, Le().u16(0));                                                   // SETTEXTALIGN top left
  std::string text = word;
  if (text.size() % 2) text += '\0';
  record(0x0521, Le().u16(static_cast<std::uint16_t>(word.size())).raw(text)    // TEXTOUT
                     .i16(static_cast<std::int16_t>(height / 8)).i16(static_cast<std::int16_t>(width / 16)));
  record(0x0000, Le());                                                          // EOF
  Le header;
  header.u16(1).u16(9).u16(0x300).u32(static_cast<std::uint32_t>(9 + records.size() / 2)).u16(3).u32(maxRecord).u16(0);
  std::string wmf = header.b + records;
  if (!placeable) return wmf;
  Le p;
  p.u32(0x9AC6CDD7).u16(0).i16(0).i16(0).i16(static_cast<std::int16_t>(width)).i16(static_cast<std::int16_t>(height))
      .u16(static_cast<std::uint16_t>(unitsPerInch)).u32(0);
  std::uint16_t checksum = 0;
  for (size_t i = 0; i < p.b.size(); i += 2)
    checksum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(p.b[i]) | static_cast<unsigned char>(p.b[i + 1]) << 8);
  p.u16(checksum);
  return p.b + wmf;
}

// An EMF whose frame is `widthMm100` x `heightMm100` hundredths of a millimetre (drawn on
// `widthPx` x `heightPx` device pixels), filled with `rgb`, `word` written in black near its
// top left.
inline std::string emfPicture(int widthMm100, int heightMm100, int widthPx, int heightPx, std::uint32_t rgb,
                              const std::u16string& word) {
  EmfBuilder::Header h;
  h.bounds[2] = widthPx - 1;
  h.bounds[3] = heightPx - 1;
  h.frame[2] = widthMm100;
  h.frame[3] = heightMm100;
  EmfBuilder e(h);
  e.brush(1, 0, colorRef(rgb));
  e.select(1);
  e.select(0x80000008);  // NULL_PEN
  e.record(43, Le().rect(0, 0, widthPx, heightPx));  // RECTANGLE
  Le font;
  font.i32(-heightPx / 4).i32(0).i32(0).i32(0).i32(400).u32(0).u32(0);
  for (char c : std::string("Arial")) font.u16(static_cast<std::uint16_t>(c));
  font.zeros(64 - 2 * 5);
  e.record(82, Le().u32(2).raw(font.b));  // EXTCREATEFONTINDIRECTW
  e.select(2);
  e.value(18, 1);                       // SETBKMODE transparent
  e.value(24, 0);                       // SETTEXTCOLOR black
  e.value(22, 0);                       // SETTEXTALIGN top left
  // EXTTEXTOUTW: bounds, graphics mode, scales, then the text record: its string at offset 76
  // from the record's start, the character advances after it.
  const auto chars = static_cast<std::uint32_t>(word.size());
  const std::uint32_t stringBytes = (2 * chars + 3) / 4 * 4;
  Le t;
  t.rect(0, 0, widthPx, heightPx).u32(1).f32(1.0f).f32(1.0f);
  t.i32(widthPx / 16).i32(heightPx / 8).u32(chars).u32(76).u32(0).rect(0, 0, 0, 0).u32(76 + stringBytes);
  for (char16_t c : word) t.u16(c);
  t.zeros(stringBytes - 2 * chars);
  for (std::uint32_t i = 0; i < chars; ++i) t.u32(static_cast<std::uint32_t>(heightPx / 8));
  e.record(84, t);
  e.eof();
  // The header's totals: bytes, records, and handles (two objects and the reserved zero).
  std::string bytes = e.bytes();
  std::uint32_t records = 0;
  for (size_t at = 0; at + 8 <= bytes.size(); ++records) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    at += size;
  }
  const auto put32 = [&bytes](size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  put32(48, static_cast<std::uint32_t>(bytes.size()));
  put32(52, records);
  bytes[56] = 3;
  return bytes;
}

// A 32-bit bitmap (BITMAPV5HEADER with an alpha mask) of one colour, 0xRRGGBB; the first
// `opaquePixels` pixels have alpha 255, the rest 0. With `fileHeader` a BMP file, else a DIB.
inline std::string bmp32(int width, int height, std::uint32_t rgb, int opaquePixels, bool fileHeader) {
  Le pixels;
  for (int i = 0; i < width * height; ++i) pixels.u32((rgb & 0xffffff) | (i < opaquePixels ? 0xff000000u : 0u));
  Le info;
  info.u32(124).i32(width).i32(height).u16(1).u16(32).u32(3).u32(static_cast<std::uint32_t>(pixels.b.size()))
      .i32(2835).i32(2835).u32(0).u32(0);
  info.u32(0x00ff0000).u32(0x0000ff00).u32(0x000000ff).u32(0xff000000).u32(0x73524742).zeros(36 + 12).u32(4).u32(0)
      .u32(0).u32(0);
  if (!fileHeader) return info.b + pixels.b;
  Le file;
  file.raw("BM").u32(static_cast<std::uint32_t>(14 + info.b.size() + pixels.b.size())).u32(0)
      .u32(static_cast<std::uint32_t>(14 + info.b.size()));
  return file.b + info.b + pixels.b;
}

// A bare 24-bit DIB (BITMAPINFOHEADER, no file header) of one colour, 0xRRGGBB.
inline std::string dib24(int width, int height, std::uint32_t rgb) {
  const int stride = (3 * width + 3) / 4 * 4;
  Le d;
  d.u32(40).i32(width).i32(height).u16(1).u16(24).u32(0).u32(static_cast<std::uint32_t>(stride * height)).i32(2835).i32(2835)
      .u32(0).u32(0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      d.b += static_cast<char>(rgb & 0xff);
      d.b += static_cast<char>((rgb >> 8) & 0xff);
      d.b += static_cast<char>((rgb >> 16) & 0xff);
    }
    d.zeros(static_cast<size_t>(stride - 3 * width));
  }
  return d.b;
}

// The opening of a version 2 QuickDraw picture of `width` x `height` points: size, frame,
// version opcode, header opcode, end.
inline std::string pictPicture(int width, int height) {
  std::string p;
  auto be16 = [&p](int v) {
    p += static_cast<char>((v >> 8) & 0xff);
    p += static_cast<char>(v & 0xff);
  };
  be16(0);
  for (int v : {0, 0, height, width}) be16(v);
  for (int v : {0x0011, 0x02ff, 0x0c00}) be16(v);
  p.append(24, '\0');
  be16(0x00ff);
  return p;
}

}  // namespace testsupport
