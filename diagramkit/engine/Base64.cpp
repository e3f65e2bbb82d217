/*
 * Encodes bytes as standard base64 with "=" padding and decodes it back. appendBase64 writes four
 * characters for every three bytes and finishes a short tail with padding, and base64 wraps it to
 * return a new string. base64Decode reads through a 256-entry table, decoding clean groups of four
 * at once and falling back to one character at a time to skip whitespace, count padding and reject
 * anything else.
 */
#include "diagramkit/engine/Base64.h"

#include <array>

namespace diagramkit {

void appendBase64(std::string& out, std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Five input bytes reserve (5 + 2) / 3 * 4 = 8 characters.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters plus "==", two bytes give three plus "=": "M" becomes
  // "TQ==".
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const unsigned v = static_cast<unsigned char>(data[i]) << 16 | (two ? static_cast<unsigned char>(data[i + 1]) << 8 : 0u);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

std::string base64(std::string_view data) {
  std::string out;
  appendBase64(out, data);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Alphabet characters map to 0 to 63, whitespace to -2 (skipped), "=" to -3 (counted as padding)
  // and every other byte to -1 (rejected).
  static const auto kValues = [] {
    std::array<signed char, 256> v{};
    v.fill(-1);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    v[static_cast<unsigned char>(' ')] = v[static_cast<unsigned char>('\n')] = v[static_cast<unsigned char>('\r')] =
        v[static_cast<unsigned char>('\t')] = -2;
    v[static_cast<unsigned char>('=')] = -3;
    return v;
  }();
  // Room for three bytes per four characters plus slack for a partial group; whitespace only
  // lowers the real count, and the string is cut to size at the end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* to = out.data();
  unsigned bits = 0;
  int count = 0;
  std::size_t padding = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Whole groups of four at once, the common case.
    if (count == 0 && padding == 0) {
      while (end - p >= 4) {
        const int a = kValues[p[0]], b = kValues[p[1]], c = kValues[p[2]], d = kValues[p[3]];
        // A negative value anywhere makes the OR negative, so such a group goes to the
        // per-character path.
        if ((a | b | c | d) < 0) break;
        const unsigned v = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 |
                           static_cast<unsigned>(c) << 6 | static_cast<unsigned>(d);
        to[0] = static_cast<char>(v >> 16);
        to[1] = static_cast<char>(v >> 8 & 0xff);
        to[2] = static_cast<char>(v & 0xff);
        to += 3;
        p += 4;
      }
      if (p == end) break;
    }
    const int v = kValues[*p++];
    if (v == -2) continue;
    if (v == -3) {
      ++padding;
      continue;
    }
    // A data character after any "=" is rejected, so "TQ==TQ==" fails.
    if (v < 0 || padding > 0) return std::nullopt;
    bits = bits << 6 | static_cast<unsigned>(v);
    if (++count == 4) {
      to[0] = static_cast<char>(bits >> 16 & 0xff);
      to[1] = static_cast<char>(bits >> 8 & 0xff);
      to[2] = static_cast<char>(bits & 0xff);
      to += 3;
      bits = 0;
      count = 0;
    }
  }
  // Two or three characters left carry one or two bytes; one carries none.
  if (count == 1 || padding > 2) return std::nullopt;
  if (count == 2) *to++ = static_cast<char>(bits >> 4 & 0xff);
  if (count == 3) {
    *to++ = static_cast<char>(bits >> 10 & 0xff);
    *to++ = static_cast<char>(bits >> 2 & 0xff);
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

}  // namespace diagramkit
