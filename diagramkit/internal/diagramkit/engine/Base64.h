#pragma once
// Standard Base64 with padding.

#include <optional>
#include <string>
#include <string_view>

namespace diagramkit {

std::string base64(std::string_view data);
void appendBase64(std::string& out, std::string_view data);

// The bytes of `text`; blanks and line breaks are skipped. Nothing when it holds another
// character or ends in the middle of a byte.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace diagramkit
