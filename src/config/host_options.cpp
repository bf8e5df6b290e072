/*
 * Declares each host option once as a table entry holding its config name, whether it is written
 * back, its help text and a pointer to the THostConfig member or member functions that hold its
 * value. THostConfig's SetFromLine, GetOption and WriteRecord walk Bools, Ints and Strings in that
 * order, so table order is also the line order of a written record. String options come in five
 * shapes, built by the helpers below. Set and Get tell the shapes apart by which field an entry
 * fills and convert between text and the stored value. Enumerated options store the position of
 * their name in a name list, matched without regard to case.
 */
#include "config/host_options.h"

#include "config/config_text.h"
#include "config/global_config.h"
#include "foundation/messages.h"
#include "platform/home.h"

namespace talvine {

namespace {

using H = THostConfig;

// An enumerated option stores the position of its name, so each list's order fixes the stored
// numbers. Here NCSA is 0 and STD is 1, matching TConsoleStyle.
constexpr const char* kConsoleNames[] = {"NCSA", "STD"};
constexpr const char* kTaskbarNames[] = {"Bottom", "Left", "Top", "Right"};
constexpr const char* kSelectionNames[] = {"Block", "Stream", "StreamLines"};
// The sixteen console colours come first, so positions 0..15 are those colours, and 16 and 17 are
// clUnchanged and clHighlight, matching kColorUnchanged and kColorHighlight.
constexpr const char* kColorNames[] = {
    "clBlack",     "clBlue",      "clGreen",      "clCyan",      "clRed",       "clMagenta",
    "clBrown",     "clLightGray", "clDarkGray",   "clLightBlue", "clLightGreen", "clLightCyan",
    "clLightRed",  "clLightMagenta", "clYellow",  "clWhite",     "clUnchanged", "clHighlight"};
// Position 2, SmallBlock, is the default value of cursor_type_.
constexpr const char* kCursorNames[] = {"FullBlock", "HalfBlock", "SmallBlock", "VBlock", "WideVBlock"};
// Positions 0..5 match the TProtocol values telnet through serial, which SetProtocol compares
// against to pick a port.
constexpr const char* kProtocolNames[] = {"telnet", "ssh", "file", "ssh2", "raw", "serial"};
// HostUtf8 tests for position 1 (utf-8); position 0 (tables) is the default.
constexpr const char* kCharsetNames[] = {"tables", "utf-8"};

// The first field labels the set in unknown-name errors. The four colour options share one name
// list but each carries its own label, so an error names the option's own set.
const TEnumNames kConsoleType{"ConsoleType", kConsoleNames};
const TEnumNames kTaskbarType{"TaskbarType", kTaskbarNames};
const TEnumNames kSelectionType{"SelectionType", kSelectionNames};
const TEnumNames kColorFg{"ColorFG", kColorNames};
const TEnumNames kColorBg{"ColorBG", kColorNames};
const TEnumNames kSelectionColorFg{"SelectionColorFG", kColorNames};
const TEnumNames kSelectionColorBg{"SelectionColorBG", kColorNames};
const TEnumNames kCursorType{"CursorType", kCursorNames};
const TEnumNames kProtocol{"Protocol", kProtocolNames};
const TEnumNames kHostCharset{"HostCharset", kCharsetNames};

// A plain text field, stored as given; the caller chooses whether it is written back.
TStringOption Plain(bool written, const char* name, std::string H::*text, const char* help) {
  return {.written = written, .name = name, .help = help, .text = text};
}
// A text field that is always written back. The path flag makes Set pass the value through
// ExpandUserHome before storing it.
TStringOption Path(const char* name, std::string H::*text, const char* help) {
  return {.written = true, .name = name, .help = help, .text = text, .path = true};
}
// An int field holding the value's position in names; it is always written back.
TStringOption Enum(const char* name, const TEnumNames& names, int H::*number, const char* help) {
  return {.written = true, .name = name, .help = help, .names = &names, .number = number};
}
// An int field holding a position in the global recode table list; it is read and written as the
// table's name.
TStringOption Recode(const char* name, int H::*number, const char* help) {
  return {.written = true, .name = name, .help = help, .recode_table = true, .number = number};
}
// An option whose value a THostConfig member function parses and renders, for values that need
// more than plain storage. It is written back only when the caller says so.
TStringOption Special(bool written, const char* name, void (H::*set)(const std::string&),
                      std::string (H::*get)() const, const char* help) {
  return {.written = written, .name = name, .help = help, .set = set, .get = get};
}

}  // namespace

// The tables live in members so they may name the private fields.
std::span<const TBoolOption> THostOptions::Bools() {
  // Built on the first call and then kept. Each entry is {written, name, field, help}.
  // ZMODEM_ENABLE is read from config lines but never written back.
  static const TBoolOption kBools[] = {
      {true, "SYS_LEFT_ALT", &H::sys_left_alt_,
       "1: only the left Alt key gives the program's Alt commands; 0: either Alt key.\nDefault value - 0."},
      {true, "SINGLE_INSTANCE", &H::single_instance_,
       "1: a second start brings the running Talvine to the front instead.\nRead from the default host only. Default value - 0."},
      {true, "CURSOR_BLOCK", &H::cursor_block_,
       "1: draw a block cursor as xterm does; 0: the terminal's own cursor.\nDefault value - 0."},
      {true, "ENABLE_BEEP", &H::enable_beep_, "1: the terminal bell sounds; 0: it is silent.\nDefault value - 1."},
      {true, "WAIT_AFTER_CLOSE", &H::wait_after_close_,
       "1: when the connection ends, wait for Enter before the session's screen closes.\nDefault value - 0."},
      {true, "TERM_LF_AFTER_CR", &H::term_lf_after_cr_,
       "1: send a line feed after every carriage return typed.\nDefault value - 0."},
      {true, "IMPLICIT_CR", &H::implicit_cr_,
       "1: treat every received line feed as carriage return and line feed.\nDefault value - 0."},
      {true, "SYS_TERM_80_LF", &H::sys_term_80_lf_, "Kept for compatibility; no effect.\nDefault value - 1."},
      {true, "SSH_IGNORE_HOST_KEY", &H::ssh_ignore_host_key_,
       "1: accept a changed host key instead of refusing the connection.\nDefault value - 0."},
      {true, "SSH_SAVE_PASSWORD", &H::ssh_save_password_,
       "1: remember a key file's passphrase in memory until the program ends.\nDefault value - 0."},
      {true, "HISTORABLE", &H::historable_,
       "1: offer the host in the connect prompt's history.\nDefault value - 1."},
      {true, "KEEP_SELECTION", &H::keep_selection_,
       "1: keep the selected area after copying it with Ctrl+Insert or a double click.\nDefault value - 0."},
      {true, "FONT_BOLD", &H::font_bold_, "Kept for compatibility; no effect.\nDefault value - 0."},
      {true, "SELECTION_TRIM", &H::selection_trim_,
       "1: trim trailing blanks from each copied row.\nDefault value - 0."},
      {false, "ZMODEM_ENABLE", &H::zmodem_enable_,
       "1: start ZModem transfers that the host announces.\nDefault value - 0."},
  };
  return kBools;
}
std::span<const TIntOption> THostOptions::Ints() {
  // Each entry is {written, name, field, help}, and every one is written back. Values go through
  // ParseNumberOption on reading and are written in decimal. The console sizes default to -1,
  // which the help describes as keeping the terminal's own size.
  static const TIntOption kInts[] = {
      {true, "CONSOLE_SIZE_X", &H::console_size_x_,
       "Screen width in columns, 80 to 1024; -1 keeps the terminal's width.\nDefault value - -1."},
      {true, "CONSOLE_SIZE_Y", &H::console_size_y_,
       "Screen height in rows, 10 to 1024; -1 keeps the terminal's height.\nDefault value - -1."},
      {true, "SSH_COMPRESSION", &H::ssh_compression_,
       "SSH compression level, 0 (off) to 9.\nDefault value - 0."},
      {true, "MAX_SCROLL_SIZE", &H::max_scroll_size_,
       "Lines kept in the scroll-back buffer.\nDefault value - 1024."},
      {true, "KEEP_ALIVE", &H::keep_alive_,
       "Seconds between keep-alive messages on an idle connection; 0 sends none.\nDefault value - 0."},
      {true, "FORWARD_PORT", &H::forward_port_,
       "Local port that a forwarding section listens on.\nDefault value - 0."},
      {true, "FONT_SIZE", &H::font_size_, "Kept for compatibility; no effect.\nDefault value - 9."},
      {true, "CURSOR_BLINK", &H::cursor_blink_, "Cursor blink setting; kept, no effect.\nDefault value - 2."},
      {true, "ESCAPE_TIME", &H::escape_time_,
       "Milliseconds a lone Esc waits for a key that makes it Alt+key, for terminals\n"
       "that send Alt+key as Esc and the key. Read from the default host only.\nDefault value - 10."},
  };
  return kInts;
}
// The order here is the line order of a written record. PROTOCOL comes before SSH_AUTH, so reading
// a written file back sets the protocol before SSH_AUTH runs its SSH1 checks.
std::span<const TStringOption> THostOptions::Strings() {
  // Entries with null help (COLOR_BG, SSH_PASSWORD, SOCKS_PASSWORD, SCP_UPLOAD_PATH,
  // SCP_START_PATH, ZMODEM_UPLOAD) are covered by the text of the entry before them. PASSWORD and
  // SSH_PASSWORD are two names for the same password setter and are never written. SOCKS_PASSWORD
  // is marked as written, but WrittenValue drops it by name.
  static const TStringOption kStrings[] = {
      Enum("CONSOLE", kConsoleType, &H::console_,
           "How sessions open at start-up: NCSA (with Alt+A) or STD (connect prompts\n"
           "until there are 12 sessions). Read from the default host only.\nDefault value - NCSA."),
      Enum("TASKBAR", kTaskbarType, &H::taskbar_,
           "Where the taskbar line stands: Bottom, Left, Top or Right.\nDefault value - Bottom."),
      Enum("SELECTION", kSelectionType, &H::selection_,
           "Shape of a mouse selection: Block, Stream or StreamLines.\nDefault value - Block."),
      Enum("COLOR_FG", kColorFg, &H::color_fg_,
           "COLOR_FG and COLOR_BG force the host's text and background colours:\n"
           "clBlack, clBlue, clGreen, clCyan, clRed, clMagenta, clBrown, clLightGray,\n"
           "clDarkGray, clLightBlue, clLightGreen, clLightCyan, clLightRed, clLightMagenta,\n"
           "clYellow, clWhite, clUnchanged (the host's colour) or clHighlight (its bright\n"
           "variant).\nDefault value - clUnchanged."),
      Enum("COLOR_BG", kColorBg, &H::color_bg_, nullptr),
      Enum("SELECTION_COLOR_FG", kSelectionColorFg, &H::selection_color_fg_,
           "Colour of selected text, a colour name as for COLOR_FG.\nDefault value - clUnchanged."),
      Enum("SELECTION_COLOR_BG", kSelectionColorBg, &H::selection_color_bg_,
           "Background of selected text, a colour name as for COLOR_FG.\nDefault value - clHighlight."),
      Special(true, "PROTOCOL", &H::SetProtocol, &H::GetProtocol,
              "Protocol: telnet, ssh (SSH1), file, ssh2, raw or serial. ssh and ssh2 set\n"
              "the port to 22, telnet to 23.\nDefault value - telnet."),
      Special(true, "SSH_AUTH", &H::SetSshAuth, &H::GetSshAuth,
              "SSH login: pwd:PASSWORD, rsa:KEYFILE (an SSH1 key for SSH1 hosts, an SSH2\n"
              "key for SSH2 hosts), dsa:KEYFILE, ed25519:KEYFILE, ecdsa:KEYFILE (SSH2) or\n"
              "agent (SSH2: the keys of the agent at SSH_AUTH_SOCK) or auto (SSH2: the\n"
              "agent's keys, then ~/.ssh/id_ed25519, id_ecdsa and id_rsa, then what the\n"
              "server asks; SSH1: a password). Key files without a\n"
              "directory are looked for in KEY_DIRECTORY. An empty password is asked for\n"
              "when connecting (the agent's keys are tried first when SSH_AUTH_SOCK is\n"
              "set); written files never hold one.\nDefault value - pwd:"),
      Enum("HOST_CHARSET", kHostCharset, &H::host_charset_,
           "What the host's text is: tables (bytes recoded by the recode tables below)\n"
           "or utf-8 (received text is decoded as UTF-8, typed and pasted text is sent\n"
           "as UTF-8; the recode tables are not used).\nDefault value - tables."),
      Recode("INCOMING_RECODE_TABLE", &H::incoming_table_,
             "Recode table for received bytes 128 to 255.\nDefault value - koi8r_alt."),
      Recode("INCOMING_RECODE_TABLE_LOW", &H::incoming_table_low_,
             "Recode table for received bytes 0 to 127.\nDefault value - null_low."),
      Recode("OUTGOING_RECODE_TABLE", &H::outgoing_table_,
             "Recode table for sent bytes 128 to 255.\nDefault value - alt_koi8r."),
      Recode("OUTGOING_RECODE_TABLE_LOW", &H::outgoing_table_low_,
             "Recode table for sent bytes 0 to 127.\nDefault value - null_low."),
      Special(true, "ADDRESS", &H::SetAddress, &H::GetAddress,
              "Host to connect to: [PROTOCOL:][USER@]HOST[:PORT]. Protocols: telnet, ssh,\n"
              "ssh1, file, ssh2, raw, serial, socks. A section's host is its name unless\n"
              "ADDRESS says otherwise.\nDefault value - telnet::23"),
      Special(true, "SOCKS_ADDRESS", &H::SetSocksAddress, &H::GetSocksAddress,
              "SOCKS5 proxy: HOST[:PORT], port 1080 when omitted; empty: no proxy.\nDefault value - empty."),
      Special(true, "FORWARD_ADDRESS", &H::SetForwardAddress, &H::GetForwardAddress,
              "Target of a forwarding section: HOST[:PORT], the port defaulting by the\n"
              "protocol.\nDefault value - empty."),
      Special(true, "FORWARD_INTERFACE", &H::SetForwardInterface, &H::GetForwardInterface,
              "Local IPv4 address a forwarding section listens on; 0.0.0.0 is every\ninterface.\nDefault value - 127.0.0.1."),
      Special(true, "KEY_DIRECTORY", &H::SetKeyDirectory, &H::GetKeyDirectory,
              "Directory of key files and known hosts files.\nDefault value - keys."),
      Special(true, "LOG_FILE", &H::SetLogFile, &H::GetLogFile,
              "Session log: none:, text:FILE or full:FILE. Files without a directory go\n"
              "into LOG_DIRECTORY.\nDefault value - none:"),
      Special(true, "LOG_DIRECTORY", &H::SetLogDirectory, &H::GetLogDirectory,
              "Directory for log files named without a directory.\nDefault value - logs."),
      Special(true, "SSH_CIPHER", &H::SetSshCipher, &H::GetSshCipher,
              "Preferred SSH cipher: none, des, 3des, blowfish, 3des-cbc, blowfish-cbc,\n"
              "cast128-cbc, arcfour, aes128-cbc, aes192-cbc, aes256-cbc, rijndael128-cbc,\n"
              "rijndael192-cbc, rijndael256-cbc.\nDefault value - blowfish."),
      Enum("CURSOR_TYPE", kCursorType, &H::cursor_type_,
           "Cursor shape: FullBlock, HalfBlock, SmallBlock, VBlock or WideVBlock.\n"
           "Default value - SmallBlock."),
      Special(false, "PASSWORD", &H::SetPasswordOption, &H::GetPasswordOption,
              "PASSWORD and SSH_PASSWORD set the login password; empty: asked for when\n"
              "connecting.\nDefault value - empty."),
      Special(false, "SSH_PASSWORD", &H::SetPasswordOption, &H::GetPasswordOption, nullptr),
      Plain(true, "TERMCAP", &H::termcap_, "Terminal description file.\nDefault value - termcap.ini."),
      Plain(true, "TERM", &H::term_,
            "Terminal type looked up in TERMCAP; VTNT selects the VTNT emulator.\nDefault value - cons25r."),
      Plain(true, "USER", &H::user_, "User name; empty: none is sent.\nDefault value - empty."),
      Plain(true, "SOCKS_USER", &H::socks_user_,
            "SOCKS_USER and SOCKS_PASSWORD log in to the SOCKS5 proxy; empty: no login.\n"
            "Written files never hold the password.\nDefault value - empty."),
      Plain(true, "SOCKS_PASSWORD", &H::socks_password_, nullptr),
      Path("PRINTER", &H::printer_, "File that printed output goes to.\nDefault value - Talvine.prn."),
      Plain(true, "SSH_MAC", &H::ssh_mac_, "SSH2 MAC name; kept, no effect.\nDefault value - hmac-sha1."),
      Plain(true, "FONT_NAME", &H::font_name_, "Kept for compatibility; no effect.\nDefault value - Terminal."),
      Path("SCP_DOWNLOAD_PATH", &H::scp_download_path_,
            "SCP_DOWNLOAD_PATH, SCP_UPLOAD_PATH and SCP_START_PATH: file transfer\n"
            "directories; kept, no effect.\nDefault value - empty."),
      Path("SCP_UPLOAD_PATH", &H::scp_upload_path_, nullptr),
      Path("SCP_START_PATH", &H::scp_start_path_, nullptr),
      Plain(true, "SSH_VERSION_STRING", &H::ssh_version_string_,
            "Replaces the SSH client version text when not empty.\nDefault value - empty."),
      Plain(true, "SERIAL_CONFIG", &H::serial_config_,
            "Serial line settings: baud=N parity=N|E|O data=N stop=N.\n"
            "Default value - baud=38400 parity=N data=8 stop=1."),
      Special(true, "X11_ADDRESS", &H::SetX11Address, &H::GetX11Address,
              "X11 display for X11 forwarding: HOST[:PORT].\nDefault value - empty."),
      Path("ZMODEM_DOWNLOAD", &H::zmodem_download_,
            "ZMODEM_DOWNLOAD: directory for files received by ZModem (empty: the\n"
            "directory Talvine was started in; never the program home); ZMODEM_UPLOAD is\n"
            "kept, no effect.\nDefault value - empty."),
      Path("ZMODEM_UPLOAD", &H::zmodem_upload_, nullptr),
      Plain(true, "ALT_KEYS", &H::alt_keys_,
            "The letters of the Alt+letter commands Talvine keeps (A connect, C recode\n"
            "table, F forwarding, K write ta.ini, L lock, N/P next/previous session, Q\n"
            "quit, S statistics, T taskbar, X close, Z ZModem upload); every other\n"
            "Alt+letter goes to the host as Esc and the letter. Alt+F1..F12 always\n"
            "switch sessions.\nDefault value - ACFKLNPQSTXZ."),
  };
  return kStrings;
}
// Exposes the protocol name list to SetProtocol and GetProtocol, which convert through
// LookUpEnumName and EnumName.
const TEnumNames& THostOptions::ProtocolNames() { return kProtocol; }

// Returns the position of the name that matches the text, ignoring case. For example, "stream"
// against kSelectionNames gives 1. No match raises CFG_ERROR_UNKNOWN_SET_NAME with the set's
// label, the current config line and the text.
int LookUpEnumName(const TEnumNames& names, const std::string& text) {
  for (size_t i = 0; i < names.names.size(); ++i)
    if (SameName(text, names.names[i])) return static_cast<int>(i);
  RAISE_MSG(CFG_ERROR_UNKNOWN_SET_NAME, names.type, ConfigLineCounter(), text.c_str());
}

std::string EnumName(const TEnumNames& names, int number) {
  // A number outside the list raises CFG_ERROR_UNKNOWN_GET_NAME with the set's label and the
  // number, instead of indexing past the end.
  if (number < 0 || static_cast<size_t>(number) >= names.names.size())
    RAISE_MSG(CFG_ERROR_UNKNOWN_GET_NAME, names.type, ConfigLineCounter(), number);
  return names.names[number];
}

// Dispatches on which field the entry fills: text first, then names, then recode_table, and
// otherwise the set member function. Recode entries fill number but not names, so they reach the
// recode_table branch, and Special entries fill none of the three.
void THostOptions::Set(const TStringOption& option, THostConfig& host, const std::string& value) {
  if (option.text) {
    // Path entries go through ExpandUserHome. Plain text is stored exactly as given, already
    // trimmed by SetFromLine on the config-line path.
    host.*option.text = option.path ? ExpandUserHome(value) : value;
  } else if (option.names) {
    host.*option.number = LookUpEnumName(*option.names, value);
  } else if (option.recode_table) {
    // The stored int is a position in GlobalConfig().recode_tables, looked up by table name, so it
    // means something only in relation to that list.
    host.*option.number = FindTable(GlobalConfig().recode_tables, value);
  } else {
    (host.*option.set)(value);
  }
}

// Mirrors the dispatch in Set, turning the stored value back into text that Set accepts.
std::string THostOptions::Get(const TStringOption& option, const THostConfig& host) {
  if (option.text) return host.*option.text;
  if (option.names) return EnumName(*option.names, host.*option.number);
  if (option.recode_table) {
    const auto& tables = GlobalConfig().recode_tables;
    const int index = host.*option.number;
    // A position outside the global table list raises instead of indexing past the end, with
    // "RecodeTable" naming the set in the message.
    if (index < 0 || static_cast<size_t>(index) >= tables.size())
      RAISE_MSG(CFG_ERROR_UNKNOWN_GET_NAME, "RecodeTable", ConfigLineCounter(), index);
    return tables[index].name;
  }
  // Special options render through their own getter, such as GetSshAuth or GetLogFile, which
  // format the value in the form their setter parses.
  return (host.*option.get)();
}

}  // namespace talvine
