/*
 * Converts binary key material to text. Base64 works in groups of three bytes and four characters
 * with "=" padding, and the decoder refuses anything outside that form. BubbleBabble turns byte
 * pairs into letter groups, carrying a checksum seed from one pair to the next.
 */
#include "ssh/key_encoding.h"

namespace talvine {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const uint8_t* data, size_t length) {
  std::string out;
  // For example, one byte 0x4d gives "TQ==".
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const uint32_t b0 = data[i];
    const uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
    const uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < length ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < length ? kBase64[v & 63] : '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is accepted only in the third or fourth character of the last group. Any other
      // character after a '=' is refused.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = Base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += static_cast<char>(bits >> 16);
    // Two padding characters leave one byte and one leaves two.
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(bits & 0xff);
  }
  return out;
}

std::string BubbleBabble(const uint8_t* data, size_t length) {
  static constexpr char kVowels[] = "aeiouy";
  static constexpr char kConsonants[] = "bcdfghklmnprstvzx";
  std::string out = "x";
  unsigned seed = 1;
  // Each full pair is one round, and one more round finishes the output. Empty input gives a
  // single closing round, "xexax".
  const size_t rounds = length / 2 + 1;
  for (size_t i = 0; i < rounds; ++i) {
    // With odd length, the last round encodes the lone byte without a consonant pair.
    if (i + 1 < rounds || length % 2 != 0) {
      const unsigned b1 = data[2 * i];
      out += kVowels[(((b1 >> 6) & 3) + seed) % 6];
      out += kConsonants[(b1 >> 2) & 15];
      out += kVowels[((b1 & 3) + seed / 6) % 6];
      if (i + 1 < rounds) {
        const unsigned b2 = data[2 * i + 1];
        out += kConsonants[(b2 >> 4) & 15];
        out += '-';
        out += kConsonants[b2 & 15];
        // The seed carries into every later round, so each group depends on all earlier bytes.
        seed = (seed * 5 + b1 * 7 + b2) % 36;
      }
    } else {
      out += kVowels[seed % 6];
      out += kConsonants[16];
      out += kVowels[seed / 6];
    }
  }
  out += 'x';
  return out;
}

}  // namespace talvine
