/*
 * Reads configuration text line by line into GlobalConfig. ReadAll hands each non-empty,
 * non-comment line to Dispatch with the default host as target. Dispatch first offers the line to
 * the target's own options, then matches keywords. Section keywords call ReadSection, which copies
 * a parent into the next free host slot and dispatches body lines into that copy until a "}" line.
 * Recode tables and inline scripts read further lines themselves, so all readers share the stream
 * and ConfigLineCounter.
 */
#include "config/config_reader.h"

#include <cstring>

#include "config/config_text.h"
#include "config/global_config.h"
#include "foundation/exception.h"
#include "platform/home.h"

namespace talvine {

namespace {

enum TSectionKind { kSectionHost, kSectionPortForwarding, kSectionFtpForwarding };

const char kEndExpected[] = "Config error. End of file encountered, but '}' expected.";

[[noreturn]] void RaiseBadLine(const std::string& line) {
  RaiseError("Config error. At line %d:\r\n\"%s\"\r\n", ConfigLineCounter(), line.c_str());
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text after a keyword: one character is skipped, then blanks and "=".
std::string KeywordValue(const std::string& line, size_t keyword_length) {
  // With "MENU_SHADOW=1" the skipped character is "=" and the value is "1"; with "MENU_SHADOW = 1"
  // the blank is skipped, then "=" and the next blank.
  size_t at = keyword_length + 1;
  while (at < line.size() && (IsBlank(line[at]) || line[at] == '=')) ++at;
  return at < line.size() ? line.substr(at) : std::string();
}

bool KeywordBoolean(const std::string& line, size_t keyword_length, const char* keyword) {
  const std::string value = KeywordValue(line, keyword_length);
  // Only the first character decides, so "1x" reads as true; an empty value or any other start
  // raises.
  if (!value.empty() && value[0] == '1') return true;
  if (!value.empty() && value[0] == '0') return false;
  RaiseError("Config error. Bad value for boolean option %s: %s.", keyword, value.c_str());
}

// A name the writer can put on a line and the reader gets back.
bool IsTableName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The low byte of a hexadecimal piece ("0x" allowed); false when it is not one.
bool ParseHexByte(const std::string& piece, unsigned char& byte) {
  // "0x" is skipped only when something follows it, so "0x" alone is read as digits and rejected
  // at "x".
  size_t at = piece.size() > 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X') ? 2 : 0;
  if (at >= piece.size()) return false;
  unsigned value = 0;
  for (; at < piece.size(); ++at) {
    const int digit = HexDigit(piece[at]);
    if (digit < 0) return false;
    // Masking keeps the last two hex digits: "123" reads as 0x23, "0x1ff" as 0xff.
    value = ((value << 4) | static_cast<unsigned>(digit)) & 0xff;
  }
  byte = static_cast<unsigned char>(value);
  return true;
}

}  // namespace

bool TConfigReader::NextLine(std::string& line) {
  if (!std::getline(in_, line)) return false;
  // Counted before trimming and filtering, so blank and "#" lines still advance the number errors
  // quote.
  ++ConfigLineCounter();
  line = TrimConfigText(line);
  return true;
}

std::string TConfigReader::NextBlockLine() {
  std::string line;
  for (;;) {
    if (!NextLine(line)) RaiseError("%s", kEndExpected);
    if (!line.empty() && line[0] != '#') return line;
  }
}

void TConfigReader::ReadAll() {
  THostConfig& target = GlobalConfig().DefaultHost();
  std::string line;
  while (NextLine(line))
    if (!line.empty() && line[0] != '#') Dispatch(line, target, false);
}

void TConfigReader::Dispatch(const std::string& line, THostConfig& target, bool in_section) {
  // A line for which SetFromLine returns true never reaches the keyword table.
  if (target.SetFromLine(line)) return;
  struct TKeyword {
    const char* name;
    int id;
  };
  static const TKeyword kKeywords[] = {
      {"LOCK_HISTORY", 0},           {"MENU_SHADOW", 1},         {"DEFINE_HOST", 2},
      {"DEFINE_PORT_FORWARDING", 3}, {"DEFINE_FTP_FORWARDING", 4}, {"DEFINE_RECODE_TABLE", 5},
      {"SCRIPT", 6},
  };
  for (const TKeyword& keyword : kKeywords) {
    // Matching is a case-insensitive prefix test in table order, so any line beginning with a
    // keyword is taken as that keyword.
    if (!StartsWithName(line, keyword.name)) continue;
    const size_t length = std::strlen(keyword.name);
    switch (keyword.id) {
      case 0: target.SetLockHistory(KeywordBoolean(line, length, keyword.name)); return;
      case 1: GlobalConfig().menu_shadow = KeywordBoolean(line, length, keyword.name); return;
      case 2:
      case 3:
      case 4:
        // Sections do not nest: the host store has one place for the open one.
        if (in_section)
          RaiseError("Config error. At line %d: a section cannot begin inside another section.",
                     ConfigLineCounter());
        // id - 2 maps the three section keywords, in table order, onto kSectionHost,
        // kSectionPortForwarding and kSectionFtpForwarding.
        ReadSection(line, length, keyword.id - 2);
        return;
      case 5: ReadRecodeTable(line, length); return;
      case 6: ReadScript(TrimConfigText(KeywordValue(line, length)), target); return;
    }
  }
  RaiseBadLine(line);
}

void TConfigReader::ReadSection(const std::string& line, size_t keyword_length, int kind) {
  TGlobalConfig& config = GlobalConfig();
  // For "DEFINE_HOST web : base {" the header becomes "web : base ", the name "web" and the parent
  // "base"; without a colon the parent is "default".
  std::string header = TrimConfigText(line.substr(keyword_length));
  if (header.empty() || header.back() != '{') RaiseBadLine(line);
  header.pop_back();
  std::string name = header, parent_name = "default";
  if (const size_t colon = header.find(':'); colon != std::string::npos) {
    name = header.substr(0, colon);
    parent_name = TrimConfigText(header.substr(colon + 1));
  }
  name = TrimConfigText(name);
  // The name becomes the section's address, and option values never keep
  // blanks around "=": such a name would not read back from a written file.
  if (name.find('=') != std::string::npos)
    RaiseError("Config error. At line %d: a section name cannot hold \"=\": %s", ConfigLineCounter(), name.c_str());
  // Checked before any write, so hosts[host_count] below stays inside the array.
  if (config.host_count >= TGlobalConfig::kMaxHosts)
    RaiseError("Config error. At line %d: section '%s' is one too many; at most %d hosts fit, \"default\" included.",
               ConfigLineCounter(), name.c_str(), TGlobalConfig::kMaxHosts);
  // FindHost searches newest first, so a parent name defined twice resolves to the later section.
  THostConfig* parent = config.FindHost(parent_name);
  if (!parent) {
    // Only a section named "default" may name an unknown parent; it then inherits the built-in
    // default record.
    if (!SameName(name, "default"))
      RaiseError("Config error. '%s' is inherited from unknown host '%s'.", name.c_str(), parent_name.c_str());
    parent = &config.DefaultHost();
  }

  // The record fills its slot before host_count grows, so FindHost cannot see it yet and a section
  // cannot inherit from itself. The count grows only after the body, making it visible to later
  // sections.
  THostConfig& record = config.hosts[config.host_count];
  record = *parent;
  record.SetParent(parent);
  record.SetName(name);
  // Marks belong to the section keyword, not to what a section inherits.
  record.SetForwardingMarks(false, false);
  // Only direct children of default take their address from the section name; other children keep
  // the parent's address.
  if (parent == &config.DefaultHost()) record.SetAddressFromSectionName(name);

  // The body ends at the first block line starting with "}"; the rest of that line is ignored.
  for (std::string body = NextBlockLine(); body[0] != '}'; body = NextBlockLine()) Dispatch(body, record, true);

  if (kind == kSectionHost) {
    if (record.Historable()) config.AddToHistory(name);
  } else {
    record.SetHistorable(false);
    record.SetForwardingMarks(kind == kSectionPortForwarding, kind == kSectionFtpForwarding);
  }
  ++config.host_count;
}

void TConfigReader::ReadRecodeTable(const std::string& line, size_t keyword_length) {
  size_t at = keyword_length;
  while (at < line.size() && IsBlank(line[at])) ++at;
  size_t end = at;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  const std::string name = line.substr(at, end - at);
  if (!IsTableName(name))
    RaiseError("Config error. At line %d: bad recode table name \"%s\"; 1 to 63 visible characters expected.",
               ConfigLineCounter(), name.c_str());

  // Bytes that the definition leaves out map to themselves.
  TRecodeTable table{};
  std::memcpy(table.name, name.data(), name.size());
  // Entry i stands for byte 128 + i, so a table listing 3 numbers changes only bytes 128 to 130.
  for (int i = 0; i < 128; ++i) table.table[i] = static_cast<unsigned char>(128 + i);

  int count = 0;
  std::string row;
  // Empty lines are skipped even between continued rows; the first non-empty row without a
  // trailing backslash ends the table.
  while (NextLine(row)) {
    if (row.empty()) continue;
    bool continued = false;
    if (row.back() == '\\') {
      continued = true;
      row.pop_back();
      while (!row.empty() && IsBlank(row.back())) row.pop_back();
    }
    size_t pos = 0;
    while (pos < row.size()) {
      while (pos < row.size() && IsBlank(row[pos])) ++pos;
      size_t piece_end = pos;
      while (piece_end < row.size() && !IsBlank(row[piece_end])) ++piece_end;
      if (piece_end == pos) break;
      const std::string piece = row.substr(pos, piece_end - pos);
      unsigned char byte = 0;
      if (!ParseHexByte(piece, byte))
        RaiseError("Config error. At line %d: \"%s\" in recode table '%s' is not a hexadecimal number.",
                   ConfigLineCounter(), piece.c_str(), name.c_str());
      // Checked only when one more number arrives, so exactly 128 numbers are accepted.
      if (count == 128)
        RaiseError("Config error. At line %d: recode table '%s' has more than 128 numbers.", ConfigLineCounter(),
                   name.c_str());
      table.table[count++] = byte;
      pos = piece_end;
    }
    if (!continued) break;
  }

  auto& tables = GlobalConfig().recode_tables;
  // A repeated name, compared case-sensitively, replaces the existing table's bytes in place.
  for (TRecodeTable& existing : tables)
    if (name == existing.name) {
      std::memcpy(existing.table, table.table, sizeof table.table);
      return;
    }
  tables.push_back(table);
}

void TConfigReader::ReadScript(const std::string& value, THostConfig& target) {
  if (!value.empty() && value[0] == '{') {
    std::string script;
    // Lines are stored trimmed, each ended by CR LF; empty and "#" lines never reach the script.
    for (std::string line = NextBlockLine(); line[0] != '}'; line = NextBlockLine()) script += line + "\r\n";
    target.SetScript(kScriptInline, script);
    return;
  }
  // Only a case-sensitive ".tsc" suffix selects the classic kind; the home-directory expansion
  // applies to either kind.
  const bool classic = value.size() >= 4 && value.compare(value.size() - 4, 4, ".tsc") == 0;
  target.SetScript(classic ? kScriptClassicFile : kScriptEngineFile, ExpandUserHome(value));
}

}  // namespace talvine
