/*
 * Reads, reports and writes one host section's options by name, going through the THostOptions
 * tables of bool, int and string options and applying each value to the matching member.
 * SetFromLine splits a "NAME = value" line, GetOption and SetOption work by option name, and
 * WriteRecord walks the same tables in the same order to render a section by comparing it with its
 * parent record. The special string options (protocol, SSH login, log file, directories and
 * cipher) parse their own values here and raise config errors tagged with ConfigLineCounter().
 * Passwords are zeroed whenever they are replaced or destroyed, and they are kept out of written
 * output.
 */
#include "config/host_config.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <ostream>

#include "config/config_text.h"
#include "config/global_config.h"
#include "config/host_options.h"
#include "config/ssh_cipher_names.h"
#include "foundation/messages.h"
#include "platform/home.h"

namespace talvine {

namespace {

// Zeroes the string's current bytes with explicit_bzero, which the compiler may not remove as a
// dead store, and then empties it. It is used for every password and for the scratch copies of
// SSH_AUTH values.
void WipeString(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Converts an option's text to an int. Text that ParseDecimal rejects raises a config error that
// quotes the option name, the value and the current config line.
int ParseNumberOption(const char* name, const std::string& value) {
  int number = 0;
  if (!ParseDecimal(value, number))
    RaiseError("Config error. At line %d: option %s needs a number, not \"%s\".", ConfigLineCounter(), name,
               value.c_str());
  return number;
}

// Returns true only for an existing directory the process may enter (X_OK). A path with an
// embedded NUL is rejected first, because c_str() would cut it short and stat would check a
// different path.
bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return path.find('\0') == std::string::npos && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// Stores `value` as a directory option, creating the standard one when missing.
bool AcceptDirectory(const std::string& value, const char* standard) {
  // A missing path returns false so the caller can raise, unless it is exactly the standard
  // relative name ("keys" or "logs").
  if (DirectoryExists(value)) return true;
  if (value != standard) return false;
  // Mode 0700 makes the new directory private to the user. A failed mkdir is still accepted if the
  // directory exists afterwards.
  if (mkdir(value.c_str(), 0700) != 0 && !DirectoryExists(value))
    RaiseErrnoError("Cannot create the directory \"%s\".", value.c_str());
  return true;
}

// What the writer puts in a file: passwords never leave memory.
bool WrittenValue(const TStringOption& option, const THostConfig& host, std::string& value) {
  // Options marked unwritten (PASSWORD, SSH_PASSWORD, ZMODEM_ENABLE) yield nothing, and so does
  // SOCKS_PASSWORD, which the table marks as written. The caller then skips the line.
  if (!option.written || SameName(option.name, "SOCKS_PASSWORD")) return false;
  // A password login is rendered as a bare "pwd:", so reading the file back sets the login type
  // with an empty password.
  if (SameName(option.name, "SSH_AUTH") && host.AuthType() == kAuthPassword) {
    value = "pwd:";
    return true;
  }
  value = THostOptions::Get(option, host);
  return true;
}

// Writes each line of an option's help as a "# " comment line. Entries that share an earlier
// entry's help have null help and write nothing.
void WriteHelp(std::ostream& out, const char* help) {
  if (!help) return;
  for (const std::string& line : SplitText(help, '\n')) out << "# " << line << '\n';
}

// Port forwarding is checked first, so a record with both marks set is written as a port
// forwarding section.
const char* SectionKeyword(const THostConfig& host) {
  if (host.IsPortForwarding()) return "DEFINE_PORT_FORWARDING";
  if (host.IsFtpForwarding()) return "DEFINE_FTP_FORWARDING";
  return "DEFINE_HOST";
}

}  // namespace

THostConfig::THostConfig() = default;

// Every copy made by the defaulted copy operations runs this destructor too, so each copy wipes
// its own passwords.
THostConfig::~THostConfig() {
  WipeString(password_);
  WipeString(socks_password_);
}

// Maps ALT_KEYS to a 26-bit mask, ignoring case. For example, "acf" sets bits 0, 2 and 5, giving
// 0x25. Characters outside A..Z are ignored, and a repeated letter sets the same bit again.
uint32_t THostConfig::KeptAltLetters() const {
  uint32_t letters = 0;
  for (char c : alt_keys_) {
    const int upper = std::toupper(static_cast<unsigned char>(c));
    if (upper >= 'A' && upper <= 'Z') letters |= 1u << (upper - 'A');
  }
  return letters;
}

void THostConfig::SetPassword(const std::string& password) {
  // The old bytes are overwritten before the new password is copied in, whether the assignment
  // reuses the buffer or releases it.
  WipeString(password_);
  password_ = password;
}

bool THostConfig::SetFromLine(const std::string& line) {
  // Everything after the first '=' is the value. Each piece is trimmed and the pieces are
  // rejoined, so "SSH_AUTH = pwd:a = b" gives the name "SSH_AUTH" and the value "pwd:a=b", losing
  // the spaces around the inner '='.
  std::vector<std::string> parts = SplitText(line, '=');
  const std::string name = TrimConfigText(parts[0]);
  std::string value;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) value += '=';
    value += TrimConfigText(parts[i]);
  }
  // The tables are searched in order (bools, then ints, then strings), and the first
  // case-insensitive name match wins. An unknown name returns false without raising.
  for (const TBoolOption& option : THostOptions::Bools())
    if (SameName(name, option.name)) {
      // Any nonzero number counts as true, so "2" turns the option on, while non-numeric text such
      // as "yes" raises.
      this->*option.field = ParseNumberOption(option.name, value) != 0;
      return true;
    }
  for (const TIntOption& option : THostOptions::Ints())
    if (SameName(name, option.name)) {
      this->*option.field = ParseNumberOption(option.name, value);
      return true;
    }
  for (const TStringOption& option : THostOptions::Strings())
    if (SameName(name, option.name)) {
      THostOptions::Set(option, *this, value);
      return true;
    }
  return false;
}

// Renders the value in the form SetFromLine accepts: bools as "1" or "0", ints in decimal, and
// string options through THostOptions::Get.
std::string THostConfig::GetOption(const std::string& name) const {
  for (const TBoolOption& option : THostOptions::Bools())
    if (SameName(name, option.name)) return this->*option.field ? "1" : "0";
  for (const TIntOption& option : THostOptions::Ints())
    if (SameName(name, option.name)) return std::to_string(this->*option.field);
  for (const TStringOption& option : THostOptions::Strings())
    if (SameName(name, option.name)) return THostOptions::Get(option, *this);
  RAISE_MSG(CFG_ERROR_UNKNOWN_PROPERTY, ConfigLineCounter(), name.c_str());
}

void THostConfig::SetOption(const std::string& name, const std::string& value) {
  // A name containing '=' is refused before the line is built, because SetFromLine would split at
  // it: the name "A=B" with the value "v" would set option A to "B=v".
  if (name.find('=') == std::string::npos && SetFromLine(name + "=" + value)) return;
  RAISE_MSG(CFG_ERROR_UNKNOWN_PROPERTY, ConfigLineCounter(), name.c_str());
}

// A record with no parent writes every written option without indentation, each preceded by its
// help and followed by a blank line. Any other record writes a tab-indented section in braces
// holding only the lines needed to rebuild it on reading back.
void THostConfig::WriteRecord(std::ostream& out) const {
  // Record 0 has no parent; a section named "default" is still a section.
  const bool is_default = parent_ == nullptr;
  if (!is_default) {
    out << SectionKeyword(*this) << ' ' << name_;
    // The parent is named so that reading the file back rebuilds the same
    // inheritance; "default" is what an unnamed parent means anyway.
    if (parent_->parent_ != nullptr) out << " : " << parent_->name_;
    out << " {\n";
  }
  // A line is written when the value differs from the parent's, and also
  // when it differs from what reading the section back starts from (a child
  // of "default" takes its name as its address).
  std::optional<THostConfig> start;
  if (!is_default) {
    // start copies the parent. For a direct child of the default record it also applies the
    // section name as the address, reproducing the state a reader is in before it reads the
    // section's own lines.
    start.emplace(*parent_);
    if (parent_->parent_ == nullptr) start->SetAddressFromSectionName(name_);
  }
  const char* indent = is_default ? "" : "\t";
  auto write_line = [&](const char* name, const std::string& value, auto render) {
    // For the default record, is_default short-circuits the test, so neither parent_ nor the empty
    // start is touched. Otherwise a value equal to the parent's but different from start's is
    // still written. For example, a child of the default whose ADDRESS matches the default's would
    // otherwise read back with its address taken from its name.
    if (is_default || value != render(*parent_) || value != render(*start))
      out << indent << name << " = " << value << '\n';
  };
  for (const TBoolOption& option : THostOptions::Bools()) {
    if (is_default) WriteHelp(out, option.help);
    auto render = [&](const THostConfig& host) { return std::string(host.*option.field ? "1" : "0"); };
    if (option.written) write_line(option.name, render(*this), render);
    if (is_default) out << '\n';
  }
  for (const TIntOption& option : THostOptions::Ints()) {
    if (is_default) WriteHelp(out, option.help);
    auto render = [&](const THostConfig& host) { return std::to_string(host.*option.field); };
    if (option.written) write_line(option.name, render(*this), render);
    if (is_default) out << '\n';
  }
  for (const TStringOption& option : THostOptions::Strings()) {
    if (is_default) WriteHelp(out, option.help);
    auto render = [&](const THostConfig& host) {
      std::string value;
      WrittenValue(option, host, value);
      return value;
    };
    std::string value;
    // An option that WrittenValue skips is never written, not even in the default record. SSH_AUTH
    // with a password login compares as "pwd:" on both sides.
    if (WrittenValue(option, *this, value)) write_line(option.name, value, render);
    if (is_default) out << '\n';
  }
  if (!is_default) out << "}\n";
}

void THostConfig::SetProtocol(const std::string& value) {
  protocol_ = LookUpEnumName(THostOptions::ProtocolNames(), value);
  // Only telnet, ssh and ssh2 reset the port, and they overwrite any port set by an earlier line.
  // file, raw and serial keep the current port.
  if (protocol_ == kProtocolTelnet) port_ = 23;
  if (protocol_ == kProtocolSsh || protocol_ == kProtocolSsh2) port_ = 22;
}

std::string THostConfig::GetProtocol() const { return EnumName(THostOptions::ProtocolNames(), protocol_); }

void THostConfig::SetSshAuth(const std::string& value) {
  // The value is split at every ':', and more than two pieces raise, so a password or key path
  // that contains ':' is refused.
  std::vector<std::string> parts = SplitText(value, ':');
  if (parts.size() > 2) RaiseError("THostConfig::SetSSHAuthType. Bad value |%s|.", value.c_str());
  const std::string type = TrimConfigText(parts[0]);
  std::string rest = parts.size() > 1 ? TrimConfigText(parts[1]) : std::string();
  if (SameName(type, "pwd")) {
    auth_type_ = kAuthPassword;
    SetPassword(rest);
  } else if (SameName(type, "agent")) {
    // protocol_ is read as it stands at this point, so PROTOCOL must come before SSH_AUTH for the
    // SSH1 checks here to apply.
    if (protocol_ == kProtocolSsh) RAISE_MSG(CFG_ERROR_SSH1_KEY_TYPE, ConfigLineCounter(), name_.c_str(), "agent");
    auth_type_ = kAuthAgent;
    key_file_.clear();
  } else if (SameName(type, "auto") && rest.empty()) {
    auth_type_ = kAuthAuto;
    key_file_.clear();
  } else if (SameName(type, "rsa") || SameName(type, "dsa") || SameName(type, "ed25519") ||
             SameName(type, "ecdsa")) {
    const bool rsa = SameName(type, "rsa");
    // DSA on SSH1 gets its own message and is checked before the general SSH1 rule, which then
    // rejects ed25519 and ecdsa too. rsa is the only key type that passes for SSH1.
    if (SameName(type, "dsa") && protocol_ == kProtocolSsh)
      RAISE_MSG(CFG_ERROR_SSH1_DSA, ConfigLineCounter(), name_.c_str());
    if (!rsa && protocol_ == kProtocolSsh)
      RAISE_MSG(CFG_ERROR_SSH1_KEY_TYPE, ConfigLineCounter(), name_.c_str(), type.c_str());
    auth_type_ = rsa                       ? kAuthRsa
                 : SameName(type, "dsa")   ? kAuthDsa
                 : SameName(type, "ecdsa") ? kAuthEcdsa
                                           : kAuthEd25519;
    // The key path is expanded for the user's home and joined to key_directory_ as it stands at
    // this line, so a later KEY_DIRECTORY line does not move a key file that is already set.
    key_file_ = JoinWithDirectory(key_directory_, ExpandUserHome(rest));
  } else {
    RAISE_MSG(CFG_ERROR_UNKNOWN_SET_NAME, "SSHAuthType", ConfigLineCounter(), type.c_str());
  }
  // rest and the split pieces may hold a password, so they are zeroed before their buffers are
  // released. Only the chosen field changes: pwd keeps key_file_, and the key types keep
  // password_.
  WipeString(rest);
  for (std::string& part : parts) WipeString(part);
}

std::string THostConfig::GetSshAuth() const {
  switch (auth_type_) {
    // Returns the password in clear text; WriteRecord keeps it out of files through WrittenValue.
    case kAuthPassword: return "pwd:" + password_;
    case kAuthRsa: return "rsa:" + key_file_;
    case kAuthDsa: return "dsa:" + key_file_;
    case kAuthEd25519: return "ed25519:" + key_file_;
    case kAuthEcdsa: return "ecdsa:" + key_file_;
    case kAuthAgent: return "agent";
    case kAuthAuto: return "auto";
  }
  // Reached only when auth_type_ holds a value outside TAuthType.
  return "???";
}

void THostConfig::SetLogFile(const std::string& value) {
  // Only the first ':' separates the type from the file, so the file name may contain further
  // colons. A value with no colon at all raises.
  const size_t colon = value.find(':');
  if (colon == std::string::npos) RAISE_MSG(CFG_ERROR_SET_FULL_LOG, ConfigLineCounter(), value.c_str());
  const std::string type = TrimConfigText(value.substr(0, colon));
  const std::string file = ExpandUserHome(TrimConfigText(value.substr(colon + 1)));
  if (SameName(type, "none")) {
    log_type_ = kLogNone;
  } else if (SameName(type, "text")) {
    log_type_ = kLogText;
  } else if (SameName(type, "full")) {
    log_type_ = kLogFull;
  } else {
    RAISE_MSG(CFG_ERROR_UNKNOWN_SET_NAME, "LogType", ConfigLineCounter(), type.c_str());
  }
  // The file name is joined to log_directory_ as it stands at this line, even for "none:".
  log_file_ = JoinWithDirectory(log_directory_, file);
}

std::string THostConfig::GetLogFile() const {
  // "text:" is rendered too, so a written file reads back the same.
  static const char* const kTypes[] = {"none:", "text:", "full:"};
  // log_type_ indexes kTypes directly, so it is range-checked first. For example, kLogText with
  // the file "logs/s.log" renders as "text:logs/s.log".
  if (log_type_ < kLogNone || log_type_ > kLogFull) return "???";
  return kTypes[log_type_] + log_file_;
}

void THostConfig::SetKeyDirectory(const std::string& typed) {
  // When the global directory_options_enabled switch is off, the line is accepted and ignored, and
  // the current directory stays.
  if (!GlobalConfig().directory_options_enabled) return;
  const std::string value = ExpandUserHome(typed);
  if (!AcceptDirectory(value, "keys"))
    RaiseError("THostConfig::SetKeyDirectory. Unexisting key directory at line %d:\r\n%s\r\n",
               ConfigLineCounter(), value.c_str());
  key_directory_ = value;
}

void THostConfig::SetLogDirectory(const std::string& typed) {
  if (!GlobalConfig().directory_options_enabled) return;
  const std::string value = ExpandUserHome(typed);
  if (!AcceptDirectory(value, "logs"))
    RaiseError("THostConfig::SetLogectory. Unexisting log directory at line %d:\r\n%s\r\n",
               ConfigLineCounter(), value.c_str());
  log_directory_ = value;
}

void THostConfig::SetSshCipher(const std::string& value) {
  // A case-insensitive linear search; the stored number is the name's position in kSshCipherNames.
  for (int i = 0; i < kSshCipherCount; ++i)
    if (SameName(value, kSshCipherNames[i])) {
      ssh_cipher_ = i;
      return;
    }
  RaiseError("THostConfig::SetCipher. Unknown cipher: %s.", value.c_str());
}

std::string THostConfig::GetSshCipher() const {
  if (ssh_cipher_ < 0 || ssh_cipher_ >= kSshCipherCount) return "???";
  return kSshCipherNames[ssh_cipher_];
}

}  // namespace talvine
