/*
 * Makes text from a server safe to print on a terminal. ShownServerText walks the input byte by
 * byte: printable ASCII, tabs and line ends are copied, bytes from 0x80 up are checked by
 * PrintableUtf8Length as a whole UTF-8 character, and anything else goes through AppendOctal.
 */
#include "ssh/server_text.h"

#include <cstdint>
#include <cstdio>

namespace talvine {

namespace {

void AppendOctal(std::string& out, uint8_t byte) {
  char escaped[5];
  // Five chars hold the backslash, three digits and the NUL; 0xff is octal 377, so three digits
  // always fit: ESC (0x1b) becomes \033.
  std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
  out += escaped;
}

// The length of the UTF-8 character at the start of `text` when it is a
// whole, shortest-form character that is not a C1 control; else 0.
size_t PrintableUtf8Length(std::string_view text) {
  const auto lead = static_cast<uint8_t>(text[0]);
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms fail here: E0 80 80 decodes to 0, below 0x800; surrogates and values past
  // U+10FFFF fail too.
  if (code < kShortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  // Two-byte C2 80 to C2 9F decode to U+0080 to U+009F.
  if (code <= 0x9f) return 0;  // C1 controls
  return length;
}

}  // namespace

std::string ShownServerText(std::string_view text, size_t maxBytes, int maxLines) {
  const bool cut = text.size() > maxBytes;
  if (cut) text = text.substr(0, maxBytes);
  std::string out;
  int lines = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    // Only a CR that is followed by LF inside the kept text is dropped; a lone CR falls through to
    // the octal escape as \015.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c == '\n') {
      out += '\n';
      ++i;
      // A maxLines of 0 or less is never equalled here, so no line limit applies.
      if (++lines == maxLines) break;
      continue;
    }
    if ((c >= 0x20 && c < 0x7f) || c == '\t') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = c >= 0x80 ? PrintableUtf8Length(text.substr(i)) : 0;
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      AppendOctal(out, c);
      ++i;
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  // i short of the end means the line limit stopped the loop.
  if (cut || i < text.size()) out += "[the rest of the server's text is not shown]\n";
  return out;
}

}  // namespace talvine
