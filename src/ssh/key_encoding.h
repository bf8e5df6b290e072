// Text encodings of key material: base64 for key lines and Bubble Babble
// for fingerprints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvine {

std::string Base64Encode(const uint8_t* data, size_t length);
// Strict RFC 4648 text with "=" padding; nothing when it is not base64.
std::optional<std::string> Base64Decode(std::string_view text);
// The published five-letter-group encoding, "x" at both ends.
std::string BubbleBabble(const uint8_t* data, size_t length);

}  // namespace talvine
