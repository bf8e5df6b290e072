/*
 * Loads configuration text through TConfigReader and writes the global configuration back out.
 * Both loaders share one stream path. On any TException it appends the current line number (unless
 * the message already names it) and the file's path, then rethrows. Writing emits header comments,
 * each recode table, the menu shadow flag and every used host record, and WriteConfigFileTo stores
 * that text with mode 0600.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "config/config_reader.h"
#include "config/config_text.h"
#include "config/global_config.h"
#include "foundation/exception.h"

namespace talvine {

namespace {

// A relative path gets the current directory in front; if getcwd fails, the path comes back as
// given.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return path;
  return std::string(buffer) + "/" + path;
}

// True when the text already says which line is wrong.
bool NamesLine(const std::string& text, int line) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string wanted = "line " + std::to_string(line);
  for (size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + 1)) {
    const size_t after = at + wanted.size();
    if (after >= lower.size() || !std::isdigit(static_cast<unsigned char>(lower[after]))) return true;
  }
  return false;
}

void LoadConfigStream(std::istream& in, const std::string& full_path) {
  try {
    TConfigReader reader(in);
    reader.ReadAll();
  } catch (TException& e) {
    // Every message points at the line and the file, whichever part raised it.
    if (!NamesLine(e.text, ConfigLineCounter())) {
      // The location goes on a line of its own; CR LF is added only when the text does not already
      // end in a newline.
      if (!e.text.empty() && e.text.back() != '\n') AppendToError(e, "\r\n");
      AppendToError(e, "At line %d.", ConfigLineCounter());
    }
    if (!e.text.empty() && e.text.back() != '\n') AppendToError(e, "\r\n");
    AppendToError(e, "Configuration file: %s", full_path.c_str());
    throw;
  }
}

// Each line gets the prefix, and a final newline adds no extra line. So "\n\nX\n\n" gives two bare
// prefixes, the prefix before X, and one more bare prefix.
void WriteCommentLines(std::ostream& out, const char* prefix, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out << prefix << text.substr(start, end - start) << '\n';
    start = end + 1;
  }
}

// Writes 8 rows of 16 lowercase hex pairs, one pair per table entry. Each of the first seven rows
// ends in a backslash, so the reader's continuation rule keeps all the rows in one definition.
void WriteRecodeTable(std::ostream& out, const TRecodeTable& table) {
  static const char kHex[] = "0123456789abcdef";
  out << "DEFINE_RECODE_TABLE " << table.name;
  for (int row = 0; row < 8; ++row) {
    out << "\n\t";
    for (int column = 0; column < 16; ++column) {
      const unsigned char b = table.table[row * 16 + column];
      out << kHex[b >> 4] << kHex[b & 15] << ' ';
    }
    if (row < 7) out << '\\';
  }
  out << "\n\n";
}

}  // namespace

void LoadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) RaiseError("Unable to open config file: %s.", path.c_str());
  LoadConfigStream(in, FullPath(path));
}

void LoadConfigText(const std::string& text, const std::string& file_name) {
  std::istringstream in(text);
  LoadConfigStream(in, file_name);
}

void WriteConfigFile(std::ostream& out) {
  WriteCommentLines(out, "## ", "\n\nTalvine.ini -- Talvine configuration file.\n\n");
  out << '\n';
  WriteCommentLines(out, "# ",
                    "Character decode tables.\n\nThese are used for national locale support. Even if this section\n"
                    "is missing, there are two built-in tables, koi8r_alt and alt_koi8r.\n");
  TGlobalConfig& config = GlobalConfig();
  for (const TRecodeTable& table : config.recode_tables) WriteRecodeTable(out, table);
  WriteCommentLines(out, "# ", "Menu shadow.\nDefault value - 0.\n");
  out << "MENU_SHADOW = " << (config.menu_shadow ? 1 : 0) << "\n\n";
  for (int i = 0; i < config.host_count; ++i) {
    config.hosts[i].WriteRecord(out);
    out << '\n';
  }
}

void WriteConfigFileTo(const std::string& path) {
  std::ostringstream text;
  WriteConfigFile(text);
  const std::string data = text.str();
  // The text is fully built before the file is opened and truncated, so an exception while
  // rendering leaves the old file intact.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseErrnoError("Unable to write config file: %s.", path.c_str());
  // An older file keeps its mode on truncation; this one may not be public.
  fchmod(fd, 0600);
  size_t done = 0;
  // write may store fewer bytes than asked, so the loop resumes from the count done; EINTR retries
  // the call.
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved across close so the raised error reports the failed write, not close.
      const int saved = errno;
      close(fd);
      errno = saved;
      RaiseErrnoError("Unable to write config file: %s.", path.c_str());
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) RaiseErrnoError("Unable to write config file: %s.", path.c_str());
}

}  // namespace talvine
