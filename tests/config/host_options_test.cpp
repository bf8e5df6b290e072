/*
 * Exercises THostConfig option handling: SetOption parses a text value into typed fields, the
 * typed getters read them, and GetOption renders them back as text. Each test inherits ConfigTest,
 * so it runs in an empty temporary working directory with the global configuration reset and
 * directory options enabled. Failures are checked through the text of the thrown TException,
 * against either a literal string or a catalogue message formatted with the value and with the
 * line number held in ConfigLineCounter(). Tables of cases drive most tests, and a fresh
 * THostConfig is built for each case so that no earlier setting carries over.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/host_options.h"
#include "config_fixture.h"

namespace talvine {
namespace {

class HostOptionsTest : public ConfigTest {
 protected:
  // The error text of setting one option on `host`, or "" when accepted.
  static std::string SetError(THostConfig& host, const std::string& name, const std::string& value) {
    try {
      host.SetOption(name, value);
    } catch (const TException& e) {
      return e.text;
    }
    return "";
  }
  // Only for catalogue messages whose sole parameter is the offending value; messages that also
  // carry a line number or host name are formatted directly at the call site.
  static std::string Msg(const char* key, const std::string& value) {
    return FormatText(MessageText(key), value.c_str());
  }
};

// When error_key is null the expectation fields are compared; otherwise only the error message is
// checked and the other fields are placeholders.
struct AddressCase {
  const char* protocol;  // set first, nullptr to keep telnet
  const char* text;
  int protocol_after;
  const char* address;
  int port;
  const char* user;
  const char* error_key;  // expected failure, formatted with `error_value`
  const char* error_value;
};

// Default ports follow the protocol: telnet 23, ssh and ssh2 22, serial -1. With three
// colon-separated parts, as in "ssh2:::1:22", the protocol comes first and the last colon takes
// the port, leaving host "::1". Bare "::1" is only a host. Everything before the last '@' is the
// user, so "me@corp@host" gives user "me@corp". "host:22a" fails as an unknown protocol "host",
// not as a bad port. "022" and "+22" are refused as ports.
TEST_F(HostOptionsTest, AddressForms) {
  const AddressCase cases[] = {
      {nullptr, "host", kProtocolTelnet, "host", 23, "", nullptr, nullptr},
      {"ssh2", "host", kProtocolSsh2, "host", 22, "", nullptr, nullptr},
      {nullptr, "ssh2:host", kProtocolSsh2, "host", 22, "", nullptr, nullptr},
      {nullptr, "host:2222", kProtocolTelnet, "host", 2222, "", nullptr, nullptr},
      {"ssh", "host:2222", kProtocolSsh, "host", 2222, "", nullptr, nullptr},
      {nullptr, "SSH2:host:2200", kProtocolSsh2, "host", 2200, "", nullptr, nullptr},
      {nullptr, "ssh1:host", kProtocolSsh, "host", 22, "", nullptr, nullptr},
      {nullptr, "serial:/dev/ttyS0", kProtocolSerial, "/dev/ttyS0", -1, "", nullptr, nullptr},
      {nullptr, "raw:host:-1", kProtocolRaw, "host", -1, "", nullptr, nullptr},
      {nullptr, "bob@host", kProtocolTelnet, "host", 23, "bob", nullptr, nullptr},
      {nullptr, "ssh: me @ host", kProtocolSsh, "host", 22, "me", nullptr, nullptr},
      {nullptr, "me@corp@host", kProtocolTelnet, "host", 23, "me@corp", nullptr, nullptr},
      {nullptr, "ssh2:bob@host:22", kProtocolSsh2, "host", 22, "bob", nullptr, nullptr},
      {nullptr, "ssh2:::1:22", kProtocolSsh2, "::1", 22, "", nullptr, nullptr},
      // IPv6 literals in brackets, as OpenSSH and URLs write them.
      {nullptr, "ssh2:user@[::1]:2222", kProtocolSsh2, "::1", 2222, "user", nullptr, nullptr},
      {nullptr, "ssh2:[::1]", kProtocolSsh2, "::1", 22, "", nullptr, nullptr},
      {"raw", "[::1]:2323", kProtocolRaw, "::1", 2323, "", nullptr, nullptr},
      {nullptr, "[fe80::1%eth0]", kProtocolTelnet, "fe80::1%eth0", 23, "", nullptr, nullptr},
      {nullptr, "bob@[2001:db8::7]", kProtocolTelnet, "2001:db8::7", 23, "bob", nullptr, nullptr},
      {nullptr, "::1", kProtocolTelnet, "::1", 23, "", nullptr, nullptr},  // alone: only a host
      {nullptr, "ssh2:[::1]:22a", 0, nullptr, 0, nullptr, "CFG_ERROR_BAD_PORT", "22a"},
      {nullptr, "host:022", 0, nullptr, 0, nullptr, "CFG_ERROR_BAD_PORT", "022"},
      {nullptr, "ssh2:host:22a", 0, nullptr, 0, nullptr, "CFG_ERROR_BAD_PORT", "22a"},
      {nullptr, "ssh2:host:+22", 0, nullptr, 0, nullptr, "CFG_ERROR_BAD_PORT", "+22"},
      {nullptr, "ssh2:host:99999999999", 0, nullptr, 0, nullptr, "CFG_ERROR_BAD_PORT", "99999999999"},
      {nullptr, "host:22a", 0, nullptr, 0, nullptr, "CFG_ERROR_UNKNOWN_PROTOCOL", "host"},
      {nullptr, "gopher:host:70", 0, nullptr, 0, nullptr, "CFG_ERROR_UNKNOWN_PROTOCOL", "gopher"},
  };
  for (const AddressCase& c : cases) {
    // Labels any failure inside this iteration with the address text being tested.
    SCOPED_TRACE(c.text);
    THostConfig host;
    // PROTOCOL is set before ADDRESS so that an address without a protocol keeps it and takes its
    // port. For example, "ssh" followed by "host:2222" gives ssh on port 2222.
    if (c.protocol) host.SetOption("PROTOCOL", c.protocol);
    const std::string error = SetError(host, "ADDRESS", c.text);
    if (c.error_key) {
      EXPECT_EQ(error, Msg(c.error_key, c.error_value));
      continue;
    }
    // ASSERT stops the whole test here, so a refused address never reaches the field comparisons.
    ASSERT_EQ(error, "");
    EXPECT_EQ(host.Protocol(), c.protocol_after);
    EXPECT_EQ(host.Address(), c.address);
    EXPECT_EQ(host.Port(), c.port);
    EXPECT_EQ(host.User(), c.user);
  }
}

TEST_F(HostOptionsTest, AddressGetterRendersProtocolAddressAndPort) {
  THostConfig host;
  // A default host has an empty address, so the rendering is the protocol, an empty host, and
  // telnet's port 23.
  EXPECT_EQ(host.GetOption("ADDRESS"), "telnet::23");
  host.SetOption("address", "ssh2:example.org:2022");
  EXPECT_EQ(host.GetOption("ADDRESS"), "ssh2:example.org:2022");
  // An IPv6 literal is written in brackets, so the text reads back.
  host.SetOption("address", "ssh2:[::1]:2022");
  EXPECT_EQ(host.GetOption("ADDRESS"), "ssh2:[::1]:2022");
}

// SOCKS_ADDRESS defaults to port 1080, and FORWARD_ADDRESS takes the host's protocol port, 22
// under ssh2. Setting any of these options must leave ADDRESS unchanged.
TEST_F(HostOptionsTest, TheOtherAddressesTakeIPv6Literals) {
  struct {
    const char* option;
    const char* value;
    const char* written;
  } cases[] = {
      {"SOCKS_ADDRESS", "[::1]:1081", "[::1]:1081"},
      {"SOCKS_ADDRESS", "::1", "[::1]:1080"},
      {"FORWARD_ADDRESS", "[::1]:8080", "[::1]:8080"},
      {"FORWARD_ADDRESS", "fe80::1%eth0", "[fe80::1%eth0]:22"},
      {"X11_ADDRESS", "[::1]:6001", "[::1]:6001"},
  };
  for (const auto& c : cases) {
    THostConfig host;
    host.SetOption("ADDRESS", "ssh2:target");
    host.SetOption(c.option, c.value);
    EXPECT_EQ(host.GetOption(c.option), c.written) << c.option << " " << c.value;
    EXPECT_EQ(host.GetOption("ADDRESS"), "ssh2:target:22");
  }
  THostConfig host;
  host.SetOption("SOCKS_ADDRESS", "[::1]:1081");
  // The brackets are only syntax: the stored address is the bare "::1", with the port kept
  // separately.
  EXPECT_EQ(host.SocksAddress(), "::1");
  EXPECT_EQ(host.SocksPort(), 1081);
}

TEST_F(HostOptionsTest, OtherAddressesLeaveTheHostsOwnAlone) {
  THostConfig host;
  host.SetOption("ADDRESS", "ssh2:me@target:2200");
  // The "you@" part is dropped from the SOCKS address; the host's own user "me" is kept, as the
  // check on User() shows.
  host.SetOption("SOCKS_ADDRESS", "you@proxy");
  EXPECT_EQ(host.SocksAddress(), "proxy");
  EXPECT_EQ(host.SocksPort(), 1080);
  EXPECT_EQ(host.GetOption("SOCKS_ADDRESS"), "proxy:1080");
  host.SetOption("FORWARD_ADDRESS", "inner");
  EXPECT_EQ(host.GetOption("FORWARD_ADDRESS"), "inner:22");  // by the host's protocol
  host.SetOption("X11_ADDRESS", "display:6001");
  EXPECT_EQ(host.GetOption("X11_ADDRESS"), "display:6001");
  EXPECT_EQ(host.GetOption("ADDRESS"), "ssh2:target:2200");
  EXPECT_EQ(host.User(), "me");

  host.SetOption("SOCKS_ADDRESS", "");
  // An empty SOCKS address renders as empty, not as ":1080".
  EXPECT_EQ(host.GetOption("SOCKS_ADDRESS"), "");
  // An empty forward address (as the first run writes it) names no target,
  // not the protocol's default port.
  for (const char* empty : {"", "  "}) {
    host.SetOption("FORWARD_ADDRESS", empty);
    EXPECT_EQ(host.ForwardAddress(), "");
    EXPECT_EQ(host.ForwardTargetPort(), 0);
    EXPECT_EQ(host.GetOption("FORWARD_ADDRESS"), "");
  }
}

// SSH_AUTH takes "type:value". For pwd the value is the password, also readable as PASSWORD. For
// key types, a relative file name gains the "keys/" prefix, an absolute one stays as written, and
// the type is written back in lower case.
TEST_F(HostOptionsTest, SshAuth) {
  THostConfig host;
  host.SetOption("SSH_AUTH", "PWD : secret");
  EXPECT_EQ(host.AuthType(), kAuthPassword);
  EXPECT_EQ(host.Password(), "secret");
  EXPECT_EQ(host.GetOption("PASSWORD"), "secret");

  host.SetOption("SSH_AUTH", "dsa:id_dsa");
  EXPECT_EQ(host.AuthType(), kAuthDsa);
  EXPECT_EQ(host.KeyFile(), "keys/id_dsa");
  EXPECT_EQ(host.GetOption("SSH_AUTH"), "dsa:keys/id_dsa");
  host.SetOption("SSH_AUTH", "rsa:/abs/identity");
  EXPECT_EQ(host.GetOption("SSH_AUTH"), "rsa:/abs/identity");

  // This message is a literal text, not a catalogue entry, and it carries no line number.
  EXPECT_EQ(SetError(host, "SSH_AUTH", "pwd:a:b"), "THostConfig::SetSSHAuthType. Bad value |pwd:a:b|.");
  // The counter supplies the line number embedded in the later error messages, standing in for the
  // line a file load would be at.
  ConfigLineCounter() = 7;
  EXPECT_EQ(SetError(host, "SSH_AUTH", "key:x"),
            FormatText(MessageText("CFG_ERROR_UNKNOWN_SET_NAME"), "SSHAuthType", 7, "key"));

  // The name and the ssh protocol are set first because the SSH1 errors cite the host name, and
  // SSH1 refuses dsa, other key types and agent.
  host.SetName("box");
  host.SetOption("PROTOCOL", "ssh");
  EXPECT_EQ(SetError(host, "SSH_AUTH", "dsa:k"), FormatText(MessageText("CFG_ERROR_SSH1_DSA"), 7, "box"));
  EXPECT_EQ(SetError(host, "SSH_AUTH", "ed25519:k"),
            FormatText(MessageText("CFG_ERROR_SSH1_KEY_TYPE"), 7, "box", "ed25519"));
  EXPECT_EQ(SetError(host, "SSH_AUTH", "agent"), FormatText(MessageText("CFG_ERROR_SSH1_KEY_TYPE"), 7, "box", "agent"));
  // SSH2 takes every key type and the agent; rsa names an SSH2 key there.
  host.SetOption("PROTOCOL", "ssh2");
  const struct {
    const char* value;
    int type;
    const char* written;
  } cases[] = {{"rsa:/abs/k", kAuthRsa, "rsa:/abs/k"},
               {"ed25519:k", kAuthEd25519, "ed25519:keys/k"},
               {"ECDSA:/abs/k", kAuthEcdsa, "ecdsa:/abs/k"},
               {"agent", kAuthAgent, "agent"}};
  for (const auto& c : cases) {
    host.SetOption("SSH_AUTH", c.value);
    EXPECT_EQ(host.AuthType(), c.type) << c.value;
    EXPECT_EQ(host.GetOption("SSH_AUTH"), c.written) << c.value;
  }
}

// HOME is pointed at the temporary directory so each "~" expansion has a known result. It is
// restored by hand at the end, since the fixture does not touch HOME.
TEST_F(HostOptionsTest, PathOptionsStartingWithTildeAreInTheUsersHome) {
  const char* saved = getenv("HOME");
  const std::string old_home = saved ? saved : "";
  setenv("HOME", dir_.c_str(), 1);
  // "k" must exist because KEY_DIRECTORY refuses a missing directory while directory options are
  // enabled, as DirectoryOptions shows.
  std::filesystem::create_directories(dir_ + "/k");
  const struct {
    const char* option;
    const char* value;
    // A plain function pointer is enough here because the lambdas below capture nothing.
    std::string (*read)(const THostConfig&);
    std::string expected;
  } cases[] = {
      {"SSH_AUTH", "ed25519:~/.ssh/id_ed25519", [](const THostConfig& h) { return h.KeyFile(); },
       dir_ + "/.ssh/id_ed25519"},
      {"LOG_FILE", "text:~/s.log", [](const THostConfig& h) { return h.LogFile(); }, dir_ + "/s.log"},
      {"KEY_DIRECTORY", "~/k", [](const THostConfig& h) { return h.KeyDirectory(); }, dir_ + "/k"},
      {"LOG_DIRECTORY", "~", [](const THostConfig& h) { return h.LogDirectory(); }, dir_},
      {"PRINTER", "~/out.prn", [](const THostConfig& h) { return h.Printer(); }, dir_ + "/out.prn"},
      {"ZMODEM_DOWNLOAD", "~/in", [](const THostConfig& h) { return h.ZmodemDownload(); }, dir_ + "/in"},
      {"ZMODEM_UPLOAD", "~/up", [](const THostConfig& h) { return h.ZmodemUpload(); }, dir_ + "/up"},
      {"SCP_DOWNLOAD_PATH", "~/d", [](const THostConfig& h) { return h.ScpDownloadPath(); }, dir_ + "/d"},
      {"SCP_UPLOAD_PATH", "~/u", [](const THostConfig& h) { return h.ScpUploadPath(); }, dir_ + "/u"},
      // Only a leading "~" or "~/" is the home; "~user" and inner tildes stay.
      {"PRINTER", "~other/p", [](const THostConfig& h) { return h.Printer(); }, "~other/p"},
      {"PRINTER", "a/~/p", [](const THostConfig& h) { return h.Printer(); }, "a/~/p"},
  };
  for (const auto& c : cases) {
    THostConfig host;
    host.SetOption(c.option, c.value);
    EXPECT_EQ(c.read(host), c.expected) << c.option << " " << c.value;
  }
  // SCRIPT is checked through a file load into the default host, which is the path a configuration
  // file takes.
  LoadConfigText("SCRIPT = ~/s.js\n", "test.ini");
  EXPECT_EQ(Default().ScriptText(), dir_ + "/s.js");
  // HOME is unset again if it was unset before, rather than being left as an empty string.
  if (saved) setenv("HOME", old_home.c_str(), 1); else unsetenv("HOME");
}

// LOG_FILE is "type:name". The type is case-insensitive and written back in lower case, and a
// relative name is put under "logs/". Only the first colon splits, and "none:" with an empty name
// reads back unchanged.
TEST_F(HostOptionsTest, LogFile) {
  THostConfig host;
  host.SetOption("LOG_FILE", "full:session.log");
  EXPECT_EQ(host.LogType(), kLogFull);
  EXPECT_EQ(host.LogFile(), "logs/session.log");
  EXPECT_EQ(host.GetOption("LOG_FILE"), "full:logs/session.log");
  host.SetOption("LOG_FILE", "Text:/var/log/a:b");  // further colons belong to the name
  EXPECT_EQ(host.GetOption("LOG_FILE"), "text:/var/log/a:b");
  host.SetOption("LOG_FILE", "none:");
  EXPECT_EQ(host.GetOption("LOG_FILE"), "none:");

  ConfigLineCounter() = 3;
  // A value without a type is refused with the full-log message. An unknown type word is refused
  // as an unknown LogType.
  EXPECT_EQ(SetError(host, "LOG_FILE", "session.log"),
            FormatText(MessageText("CFG_ERROR_SET_FULL_LOG"), 3, "session.log"));
  EXPECT_EQ(SetError(host, "LOG_FILE", "all:x"),
            FormatText(MessageText("CFG_ERROR_UNKNOWN_SET_NAME"), "LogType", 3, "all"));
}

TEST_F(HostOptionsTest, DirectoryOptions) {
  THostConfig host;
  ConfigLineCounter() = 12;
  EXPECT_EQ(SetError(host, "KEY_DIRECTORY", "missing"),
            "THostConfig::SetKeyDirectory. Unexisting key directory at line 12:\r\nmissing\r\n");
  EXPECT_EQ(SetError(host, "LOG_DIRECTORY", "missing"),
            "THostConfig::SetLogectory. Unexisting log directory at line 12:\r\nmissing\r\n");

  host.SetOption("KEY_DIRECTORY", "keys");  // the standard one is made
  // The relative path resolves in the fixture's temporary working directory, which SetOption
  // created.
  EXPECT_TRUE(std::filesystem::is_directory("keys"));
  std::filesystem::create_directory("mine");
  host.SetOption("LOG_DIRECTORY", "mine");
  EXPECT_EQ(host.LogDirectory(), "mine");
  host.SetOption("LOG_FILE", "full:x");
  // A relative log file name goes under the current log directory, "mine" here, and not under the
  // default "logs".
  EXPECT_EQ(host.LogFile(), "mine/x");

  // With the global flag off, directory options are skipped silently and the earlier value stays.
  GlobalConfig().directory_options_enabled = false;
  host.SetOption("LOG_DIRECTORY", "missing");  // ignored, not refused
  EXPECT_EQ(host.LogDirectory(), "mine");
}

TEST_F(HostOptionsTest, ForwardInterfaceIsAnAddressOrAName) {
  THostConfig host;
  // A forward answers this machine only unless a section says otherwise.
  EXPECT_EQ(host.ForwardInterface(), "127.0.0.1");
  for (const char* good : {"::1", "::", "[::1]", "fe80::1%eth0", "localhost", "0.0.0.0", "127.0.0.1"}) {
    host.SetOption("FORWARD_INTERFACE", good);
    EXPECT_EQ(host.ForwardInterface(), good);
  }
  // Each bad value must be refused with the message naming it, leaving the stored interface
  // untouched.
  for (const char* bad : {"255.255.255.255", "1.2.3", "", "local host", "::g", "[::1", "a/b"})
    EXPECT_EQ(SetError(host, "FORWARD_INTERFACE", bad), Msg("CFG_ERROR_BAD_FORWARD_INTERFACE", bad)) << bad;
  EXPECT_EQ(host.ForwardInterface(), "127.0.0.1");
}

// Option names are case-insensitive ("keep_alive"). Booleans take numbers, so "0" is false and
// "yes" is refused. Trailing junk and values too large for the type are refused with the same
// message.
TEST_F(HostOptionsTest, NumbersAreCheckedAndNamed) {
  THostConfig host;
  host.SetOption("keep_alive", "30");
  EXPECT_EQ(host.KeepAlive(), 30);
  host.SetOption("CONSOLE_SIZE_X", "-1");
  EXPECT_EQ(host.ConsoleSizeX(), -1);
  host.SetOption("ENABLE_BEEP", "0");
  EXPECT_FALSE(host.EnableBeep());
  ConfigLineCounter() = 4;
  EXPECT_EQ(SetError(host, "ENABLE_BEEP", "yes"), "Config error. At line 4: option ENABLE_BEEP needs a number, not \"yes\".");
  EXPECT_EQ(SetError(host, "SSH_COMPRESSION", "9x"),
            "Config error. At line 4: option SSH_COMPRESSION needs a number, not \"9x\".");
  EXPECT_EQ(SetError(host, "MAX_SCROLL_SIZE", "99999999999"),
            "Config error. At line 4: option MAX_SCROLL_SIZE needs a number, not \"99999999999\".");
}

// Enumeration names match regardless of case and are written back in a canonical spelling, such as
// "clWhite" for COLOR_BG and lower case for SSH_CIPHER.
TEST_F(HostOptionsTest, EnumerationsAndTables) {
  THostConfig host;
  host.SetOption("CONSOLE", "std");
  EXPECT_EQ(host.ConsoleStyle(), kConsoleStd);
  host.SetOption("COLOR_BG", "CLWHITE");
  EXPECT_EQ(host.ColorBg(), 15);
  EXPECT_EQ(host.GetOption("COLOR_BG"), "clWhite");
  host.SetOption("CURSOR_TYPE", "WideVBlock");
  EXPECT_EQ(host.CursorType(), 4);
  host.SetOption("SSH_CIPHER", "AES128-CBC");
  EXPECT_EQ(host.SshCipher(), 8);
  EXPECT_EQ(host.GetOption("SSH_CIPHER"), "aes128-cbc");
  host.SetOption("INCOMING_RECODE_TABLE", "win_alt");
  EXPECT_EQ(host.IncomingRecodeTable(), kRecodeWinAlt);

  ConfigLineCounter() = 2;
  EXPECT_EQ(SetError(host, "TASKBAR", "Middle"),
            FormatText(MessageText("CFG_ERROR_UNKNOWN_SET_NAME"), "TaskbarType", 2, "Middle"));
  EXPECT_EQ(SetError(host, "PROTOCOL", "socks"),
            FormatText(MessageText("CFG_ERROR_UNKNOWN_SET_NAME"), "Protocol", 2, "socks"));
  EXPECT_EQ(SetError(host, "SSH_CIPHER", "rot13"), "THostConfig::SetCipher. Unknown cipher: rot13.");
  // Upper-case "WIN_ALT" for the outgoing table is expected to fail with
  // CFG_ERROR_TABLE_NOT_FOUND, which takes no arguments.
  EXPECT_EQ(SetError(host, "OUTGOING_RECODE_TABLE", "WIN_ALT"), MessageText("CFG_ERROR_TABLE_NOT_FOUND"));
  EXPECT_EQ(SetError(host, "NO_SUCH_OPTION", "1"),
            FormatText(MessageText("CFG_ERROR_UNKNOWN_PROPERTY"), 2, "NO_SUCH_OPTION"));
}

// raw keeps the port 4000 already parsed from the address, while ssh2 and telnet reset it to 22
// and 23.
TEST_F(HostOptionsTest, ProtocolSetsThePortOnlyForTelnetAndSsh) {
  THostConfig host;
  host.SetOption("ADDRESS", "h:4000");
  host.SetOption("PROTOCOL", "raw");
  EXPECT_EQ(host.Port(), 4000);
  host.SetOption("PROTOCOL", "ssh2");
  EXPECT_EQ(host.Port(), 22);
  host.SetOption("PROTOCOL", "telnet");
  EXPECT_EQ(host.Port(), 23);
}

TEST_F(HostOptionsTest, SetFromLineSplitsAtEveryEqualsSignAndKeepsTheRest) {
  THostConfig host;
  // The name ends at the first "=", and later "=" signs stay in the value. SetFromLine returns
  // true for an option line.
  EXPECT_TRUE(host.SetFromLine("SERIAL_CONFIG = baud=9600 parity=E data=7 stop=2"));
  EXPECT_EQ(host.SerialConfig(), "baud=9600 parity=E data=7 stop=2");
  EXPECT_TRUE(host.SetFromLine("user"));  // no "=": an empty value
  EXPECT_EQ(host.User(), "");
  // A section header is not an option line, so false is returned for it.
  EXPECT_FALSE(host.SetFromLine("DEFINE_HOST x {"));
}

TEST_F(HostOptionsTest, EveryOptionHasADefaultThatReadsBack) {
  // Each getter's text fed to its setter gives the same text: the written
  // file relies on it.
  THostConfig host;
  // Each call does one round trip per option name: read the text, set it, and read it again.
  auto check = [&](const char* name) {
    const std::string text = host.GetOption(name);
    host.SetOption(name, text);
    EXPECT_EQ(host.GetOption(name), text) << name;
  };
  // The three option tables enumerate every named option, so a newly added option is covered
  // without editing this test.
  for (const auto& option : THostOptions::Bools()) check(option.name);
  for (const auto& option : THostOptions::Ints()) check(option.name);
  for (const auto& option : THostOptions::Strings()) check(option.name);
  // The default TERM value, which is pinned here directly.
  EXPECT_EQ(host.GetOption("TERM"), "cons25r");
}

}  // namespace
}  // namespace talvine
