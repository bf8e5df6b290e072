/*
 * Cuts FTP control streams into lines and reads the few the relay acts on: passive replies, parsed
 * for their data port and rewritten to point at the relay; EPSV commands, normalised for the
 * server; and PASS commands, hidden in the log. A malformed passive reply raises, so 0 only ever
 * means the line is no passive reply.
 */
#include "forward/ftp_control_lines.h"

#include <cctype>
#include <cstdio>

#include "foundation/messages.h"
#include "foundation/regexp.h"

namespace talvine {

std::vector<TFtpLineAssembler::TPiece> TFtpLineAssembler::Add(const char* data, size_t length) {
  std::vector<TPiece> pieces;
  size_t start = 0;
  // A newline completes a piece; if the line's start was already flushed as overlong, the piece is
  // marked not whole, so its tail is never read as a reply.
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '\n') continue;
    pending.append(data + start, i + 1 - start);
    pieces.push_back({std::move(pending), !overlong});
    pending.clear();
    overlong = false;
    start = i + 1;
  }
  pending.append(data + start, length - start);
  // Only the unterminated remainder is checked; past the limit it is flushed as a partial piece,
  // and overlong stays set until the next newline.
  if (pending.size() > kLineLimit) {
    pieces.push_back({std::move(pending), false});
    pending.clear();
    overlong = true;
  }
  return pieces;
}

std::string TFtpLineAssembler::TakeRest() {
  std::string rest;
  rest.swap(pending);
  return rest;
}

namespace {

bool StartsWithCode(const std::string& line, const char* code) { return line.compare(0, 4, code) == 0; }

// Commands are case-insensitive; `verb` is in lower case.
bool StartsWithVerb(const std::string& text, const char* verb) {
  // OR with 0x20 folds upper case to lower; the verb must be followed by the end or a space, so
  // "PASSX" does not match.
  for (size_t i = 0; i < 4; ++i)
    if (i >= text.size() || (text[i] | 0x20) != verb[i]) return false;
  return text.size() == 4 || text[4] == ' ';
}

std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

int BadPassive(const std::string& line) {
  RAISE_MSG(FTP_FORWARD_BAD_PASSIVE, LoggedLine(line).c_str());
  return 0;
}

// RFC 959 leaves the form of the numbers open; the six of them are what
// every server sends, mostly in brackets.
int Port227(const std::string& line) {
  static const TRegExp pattern("/(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)/");
  std::vector<std::string> groups;
  if (!pattern.MatchGroups(line.substr(4), groups) || groups.size() != 7) return BadPassive(line);
  int numbers[6];
  for (int i = 0; i < 6; ++i) {
    const std::string& text = groups[static_cast<size_t>(i) + 1];
    // At most three digits keep stoi in range before the 255 check; for (10,0,0,1,195,80) the port
    // is 195*256+80 = 50000.
    if (text.size() > 3 || (numbers[i] = std::stoi(text)) > 255) return BadPassive(line);
  }
  const int port = numbers[4] * 256 + numbers[5];
  return port == 0 ? BadPassive(line) : port;
}

// RFC 2428: "(<d><d><d><port><d>)" with the same delimiter four times.
int Port229(const std::string& line) {
  const size_t open = line.find('(');
  // The shortest valid form needs five characters after the bracket: three delimiters, one digit
  // and the closing delimiter.
  if (open == std::string::npos || open + 5 >= line.size()) return BadPassive(line);
  const char d = line[open + 1];
  if (d < 33 || d > 126 || line[open + 2] != d || line[open + 3] != d) return BadPassive(line);
  int port = 0;
  size_t i = open + 4;
  // The loop stops once port exceeds 65535, so int cannot overflow; "(|||50000|)" yields 50000.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && port <= 65535; ++i) port = port * 10 + (line[i] - '0');
  if (i == open + 4 || port == 0 || port > 65535 || i + 1 >= line.size() || line[i] != d || line[i + 1] != ')')
    return BadPassive(line);
  return port;
}

}  // namespace

int PassivePort(const std::string& line) {
  if (StartsWithCode(line, "227 ")) return Port227(line);
  if (StartsWithCode(line, "229 ")) return Port229(line);
  return 0;
}

bool IsFinalReply(const std::string& line) {
  return line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
}

bool PassiveReplyFits(const std::string& line, bool ipv6Client) {
  return !(ipv6Client && StartsWithCode(line, "227 "));
}

std::string PassiveRefusedReply() { return "425 Passive mode over IPv6 needs EPSV.\r\n"; }

std::string ServerCommand(const std::string& line) {
  const std::string text = WithoutLineEnd(line);
  // Only a bare EPSV or one naming protocol 1 or 2 becomes plain EPSV; "EPSV ALL" passes
  // unchanged.
  if (StartsWithVerb(text, "epsv") && (text.size() == 4 || text.substr(4) == " 1" || text.substr(4) == " 2"))
    return "EPSV\r\n";
  return line;
}

std::string LocalPassiveReply(const std::string& line, int port) {
  char reply[80];
  if (StartsWithCode(line, "229 "))
    std::snprintf(reply, sizeof reply, "229 Entering Extended Passive Mode (|||%d|)\r\n", port);
  else
    std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n", port / 256, port % 256);
  return reply;
}

std::string LoggedLine(const std::string& line) {
  const std::string text = WithoutLineEnd(line);
  // The password is the user's alone.
  if (StartsWithVerb(text, "pass")) return text.substr(0, 4) + " ****";
  return text;
}

}  // namespace talvine
