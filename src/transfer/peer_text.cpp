#include "transfer/peer_text.h"

namespace talvine {

namespace {

// The length of the UTF-8 sequence that starts at `at`, or 0 when the
// bytes there are not one.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string PrintableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      // Not UTF-8: a byte of another code page, or a C1 control.
      out += c < 0xa0 ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    // U+0080 to U+009F are the C1 controls written as UTF-8.
    const bool control = c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
    if (control)
      out += '?';
    else
      out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string PrintableLines(const std::string& text) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return out + PrintableText(text.substr(start));
    const bool crlf = end > start && text[end - 1] == '\r';
    out += PrintableText(text.substr(start, end - start - (crlf ? 1 : 0)));
    out += crlf ? "\r\n" : "\n";
    start = end + 1;
  }
}

}  // namespace talvine
