/*
 * Tests the configuration reader, writer and first-run seeding through the ConfigTest fixture:
 * snippets are loaded with LoadError, options are read back from Default or a named Host, and
 * Written gives the text the writer would produce. Loaded sections and the line counter persist
 * from one load to the next, so cases reset the global configuration between loads unless they
 * test that carry-over. Error cases check the start of the message, the line it names and the
 * trailing file name, and round trips load written text again and compare it. Further tests cover
 * recode tables, scripts, section kinds, the host limit, file modes, locale detection and console
 * size.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/first_run.h"
#include "config_fixture.h"

namespace talvine {
namespace {

using ConfigFileTest = ConfigTest;

// One loaded snippet, the section to look in ("default" meaning the global defaults), the option
// name and the value it must read.
struct LoadCase {
  const char* text;
  const char* host;
  const char* option;
  const char* expected;
};

TEST_F(ConfigFileTest, SnippetsSetTheExpectedOptions) {
  // Global options before a section reach it (PROTOCOL ssh2 makes h's ADDRESS ssh2:h:22), those
  // after it do not; keywords and spacing are loose; a child takes its parent's options and
  // address; a child of a twice-defined section sees the later USER; user@host splits into USER
  // and address; SSH_AUTH key names gain keys/.
  const LoadCase cases[] = {
      {"PROTOCOL = ssh2\n", "default", "PROTOCOL", "ssh2"},
      {"PROTOCOL = ssh2\nDEFINE_HOST h {\n}\n", "h", "ADDRESS", "ssh2:h:22"},
      {"DEFINE_HOST h {\n}\nPROTOCOL = ssh2\n", "h", "PROTOCOL", "telnet"},
      {"DEFINE_HOST h {\n}\n", "h", "TERM", "cons25r"},
      {"  define_host   h  {\n\tuser=bob\n}\n", "h", "USER", "bob"},
      {"SERIAL_CONFIG = baud=9600 parity=E data=7 stop=2\n", "default", "SERIAL_CONFIG",
       "baud=9600 parity=E data=7 stop=2"},
      {"DEFINE_HOST base {\nUSER = u\nTERM = xterm\n}\nDEFINE_HOST child : base {\nTERM = vt100\n}\n", "child",
       "USER", "u"},
      {"DEFINE_HOST base {\nTERM = xterm\n}\nDEFINE_HOST child:base{\nTERM = vt100\n}\n", "child", "TERM",
       "vt100"},
      // A child of another section keeps that section's address.
      {"DEFINE_HOST base {\n}\nDEFINE_HOST child : base {\n}\n", "child", "ADDRESS", "telnet:base:23"},
      {"DEFINE_HOST a {\nUSER = 1\n}\nDEFINE_HOST a {\nUSER = 2\n}\nDEFINE_HOST b : a {\n}\n", "b", "USER", "2"},
      {"DEFINE_HOST default : nowhere {\nUSER = x\n}\n", "default", "USER", ""},
      {"# comment\n\n   \nDEFINE_HOST h {\n# inside\n\nADDRESS = other:2300\n}\n", "h", "ADDRESS",
       "telnet:other:2300"},
      {"SSH_AUTH = dsa:k\nPROTOCOL = ssh\n", "default", "SSH_AUTH", "dsa:keys/k"},
      {"DEFINE_HOST root@box {\n}\n", "root@box", "ADDRESS", "telnet:box:23"},
      {"DEFINE_HOST root@box {\n}\n", "root@box", "USER", "root"},
      {"DEFINE_RECODE_TABLE mine\n\n c1 \\\n  0xc2 1C3\nINCOMING_RECODE_TABLE = mine\n", "default",
       "INCOMING_RECODE_TABLE", "mine"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.text);
    GlobalConfig().Reset();
    // LoadError returns an empty string when the text loads and the error message otherwise.
    ASSERT_EQ(LoadError(c.text), "");
    // The text "default" selects Default(); any other name is looked up with Host.
    THostConfig& host = std::string(c.host) == "default" ? Default() : Host(c.host);
    EXPECT_EQ(host.GetOption(c.option), c.expected);
  }
}

struct ErrorCase {
  const char* text;
  const char* expected;  // the start of the message
  int line;              // the line the message must name
};

TEST_F(ConfigFileTest, MalformedLinesNameTheLineAndTheFile) {
  const ErrorCase cases[] = {
      {"\n\nbogus line\n", "Config error. At line 3:\r\n\"bogus line\"\r\n", 3},
      {"DEFINE_HOST h : nowhere {\n}\n", "Config error. 'h' is inherited from unknown host 'nowhere'.", 1},
      {"MENU_SHADOW = yes\n", "Config error. Bad value for boolean option MENU_SHADOW: yes.", 1},
      {"LOCK_HISTORY\n", "Config error. Bad value for boolean option LOCK_HISTORY: .", 1},
      {"USER = a\nENABLE_BEEP = on\n", "Config error. At line 2: option ENABLE_BEEP needs a number, not \"on\".", 2},
      {"DEFINE_HOST h {\nUSER = x\n", "Config error. End of file encountered, but '}' expected.", 2},
      {"SCRIPT {\nsend x\n", "Config error. End of file encountered, but '}' expected.", 2},
      {"DEFINE_HOST h\n}\n", "Config error. At line 1:\r\n\"DEFINE_HOST h\"\r\n", 1},
      {"DEFINE_HOST a {\nDEFINE_PORT_FORWARDING b {\n}\n}\n",
       "Config error. At line 2: a section cannot begin inside another section.", 2},
      {"DEFINE_RECODE_TABLE t\n80 zz\n", "Config error. At line 2: \"zz\" in recode table 't' is not a hexadecimal number.",
       2},
      {"DEFINE_HOST a = b {\n}\n", "Config error. At line 1: a section name cannot hold \"=\": a = b", 1},
      {"DEFINE_RECODE_TABLE\n", "Config error. At line 1: bad recode table name \"\"; 1 to 63 visible", 1},
      {"ADDRESS = h:022\n", "Config error. Bad port number: 022.", 1},
      {"PROTOCOL = ssh\nSSH_AUTH = dsa:k\n", "Config error. At line 2: host default uses SSH1", 2},
      {"DEFINE_HOST h {\nTERM = x\n}\nINCOMING_RECODE_TABLE = nothere\n",
       "Config error. There is no recode table of that name.", 4},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    GlobalConfig().Reset();
    // The counter is cleared too, because otherwise it goes on from the previous load, so each
    // case's named line counts from its own first line.
    ConfigLineCounter() = 0;
    const std::string error = LoadError(c.text, "/some/dir/test.ini");
    // rfind from position 0 can only match at the start, so this checks that the message begins
    // with the expected text.
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    EXPECT_NE(error.find("line " + std::to_string(c.line)), std::string::npos) << error;
    const std::string tail = "\nConfiguration file: /some/dir/test.ini";
    // Each message must end with the file's name; std::min keeps substr in range when the error is
    // shorter than the tail.
    EXPECT_EQ(error.substr(error.size() - std::min(error.size(), tail.size())), tail) << error;
  }
}

TEST_F(ConfigFileTest, RecodeTablesFillAndReplace) {
  std::string rows;
  // 128 numbers "7f", with a backslash continuation after every 40th, fill a table exactly; index
  // i stands for byte 128 + i.
  for (int i = 0; i < 128; ++i) rows += (i % 40 == 39) ? "7f \\\n" : "7f ";
  ASSERT_EQ(LoadError("DEFINE_RECODE_TABLE koi8r_alt\n" + rows + "\nDEFINE_RECODE_TABLE part\n 41 42\n"), "");
  const auto& tables = GlobalConfig().recode_tables;
  // With part at index 6 the count of seven means part was appended after six tables already
  // present, while koi8r_alt, one of them, was overwritten where it stood.
  ASSERT_EQ(tables.size(), 7u);
  EXPECT_EQ(tables[kRecodeKoi8rAlt].table[0], 0x7f);   // replaced in place
  EXPECT_EQ(tables[kRecodeKoi8rAlt].table[127], 0x7f);
  EXPECT_STREQ(tables[6].name, "part");
  EXPECT_EQ(tables[6].table[1], 0x42);
  // Index 2 stands for byte 130 (128 + 2), and no number was given for it.
  EXPECT_EQ(tables[6].table[2], 130);  // missing bytes map to themselves

  // One more number after a full set of 128 makes the table overflow.
  const std::string error = LoadError("DEFINE_RECODE_TABLE over\n" + rows + " 00\n");
  EXPECT_NE(error.find("recode table 'over' has more than 128 numbers"), std::string::npos) << error;
}

TEST_F(ConfigFileTest, ScriptsAndKeywords) {
  // An inline SCRIPT block keeps its lines trimmed of leading spaces, drops comment and blank
  // lines and ends each kept line with \r\n; the two file cases show a .tsc name taken as a
  // classic script and a .js name as an engine script.
  ASSERT_EQ(LoadError("MENU_SHADOW = 1\nDEFINE_HOST h {\nLOCK_HISTORY=1\nSCRIPT = {\n  wait login\n# note\n\n"
                      "send root\n}\n}\nDEFINE_HOST g {\nSCRIPT = run.tsc\n}\nSCRIPT = auto.js\n"),
            "");
  EXPECT_TRUE(GlobalConfig().menu_shadow);
  EXPECT_TRUE(Host("h").LockHistory());
  EXPECT_EQ(Host("h").ScriptKind(), kScriptInline);
  EXPECT_EQ(Host("h").ScriptText(), "wait login\r\nsend root\r\n");
  EXPECT_EQ(Host("g").ScriptKind(), kScriptClassicFile);
  EXPECT_EQ(Host("g").ScriptText(), "run.tsc");
  EXPECT_EQ(Default().ScriptKind(), kScriptEngineFile);
}

TEST_F(ConfigFileTest, SectionsKindsAndHistory) {
  ASSERT_EQ(LoadError("DEFINE_HOST a {\n}\nDEFINE_HOST quiet {\nHISTORABLE = 0\n}\nDEFINE_PORT_FORWARDING pf {\n"
                      "FORWARD_PORT = 2200\n}\nDEFINE_FTP_FORWARDING ftp {\n}\nDEFINE_HOST b : pf {\n}\n"),
            "");
  const TGlobalConfig& config = GlobalConfig();
  // Six counts default plus the five sections, which follow in file order: a at 1, quiet 2, pf 3,
  // ftp 4 and b 5.
  EXPECT_EQ(config.host_count, 6);
  // Only a is in history: quiet turns HISTORABLE off, and neither the forwarding sections nor b,
  // which inherits from pf, appear.
  EXPECT_EQ(config.history, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(config.hosts[3].IsPortForwarding());
  EXPECT_FALSE(config.hosts[3].Historable());
  EXPECT_TRUE(config.hosts[4].IsFtpForwarding());
  EXPECT_FALSE(config.hosts[5].IsPortForwarding());  // a host, even under a forwarding
  // b takes pf's FORWARD_PORT of 2200 but not its section kind.
  EXPECT_EQ(config.hosts[5].ForwardPort(), 2200);
}

TEST_F(ConfigFileTest, AtMostSixtyFourHosts) {
  std::string text;
  // kMaxHosts minus one sections plus default make kMaxHosts, which the next check shows is 64.
  for (int i = 1; i < TGlobalConfig::kMaxHosts; ++i) text += "DEFINE_HOST h" + std::to_string(i) + " {\n}\n";
  ASSERT_EQ(LoadError(text), "");
  EXPECT_EQ(GlobalConfig().host_count, 64);
  const std::string error = LoadError("\nDEFINE_HOST h64 {\n}\n");
  EXPECT_EQ(error.rfind("Config error. At line 128: section 'h64' is one too many", 0), 0u) << error;
  EXPECT_EQ(GlobalConfig().host_count, 64);
}

TEST_F(ConfigFileTest, LineNumbersContinueAcrossFiles) {
  std::ofstream("first.ini") << "USER = a\n\n# c\n";
  std::ofstream("second.ini") << "TERM = vt100\nno such line\n";
  LoadConfigFile("first.ini");
  try {
    LoadConfigFile("second.ini");
    FAIL() << "the second file loaded";
  } catch (const TException& e) {
    EXPECT_EQ(e.text, "Config error. At line 5:\r\n\"no such line\"\r\nConfiguration file: " + dir_ + "/second.ini");
  }
  // Options read before the failing line stay set, from both files.
  EXPECT_EQ(Default().User(), "a");
  EXPECT_EQ(Default().Term(), "vt100");
}

TEST_F(ConfigFileTest, MissingFile) {
  try {
    LoadConfigFile("absent.ini");
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.text, "Unable to open config file: absent.ini.");
  }
}

TEST_F(ConfigFileTest, WriterEmitsOnlyDifferencesFromTheParent) {
  ASSERT_EQ(LoadError("USER = root\nDEFINE_HOST h {\nUSER = bob\nTERM = cons25r\n}\n"
                      "DEFINE_HOST k : h {\nUSER = bob\nTERM = xterm\n}\n"),
            "");
  // k's USER = bob matches h and is left out, so only TERM is written; h's TERM matches the
  // default cons25r and is dropped, while its derived ADDRESS appears.
  const std::string text = Written();
  EXPECT_NE(text.find("\nUSER = root\n"), std::string::npos);
  EXPECT_NE(text.find("\n\nDEFINE_HOST h {\n\tADDRESS = telnet:h:23\n\tUSER = bob\n}\n\nDEFINE_HOST k : h {\n"
                      "\tTERM = xterm\n}\n\n"),
            std::string::npos)
      << text;
  // The text opens with a header and then the recode tables, written as rows of 16 hex numbers
  // ending in a backslash, the last row without one.
  EXPECT_EQ(text.rfind("## \n## \n## Talvine.ini -- Talvine configuration file.\n## \n\n# Character decode tables.\n", 0),
            0u);
  EXPECT_NE(text.find("DEFINE_RECODE_TABLE null\n\t80 81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f \\\n\t90 "),
            std::string::npos);
  EXPECT_NE(text.find("\tf0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff \n\n"), std::string::npos);
  // Global options are written with a comment naming their default, even when unchanged.
  EXPECT_NE(text.find("# Menu shadow.\n# Default value - 0.\nMENU_SHADOW = 0\n\n"), std::string::npos);
}

TEST_F(ConfigFileTest, WrittenFileReadsBackToTheSameText) {
  ASSERT_EQ(LoadError("PROTOCOL = ssh2\nMENU_SHADOW = 1\nDEFINE_RECODE_TABLE mine\n41 42 43\n"
                      "SERIAL_CONFIG = baud=9600 parity=E data=7 stop=2\n"
                      "DEFINE_HOST base {\nUSER = u\nLOG_FILE = text:base.log\nINCOMING_RECODE_TABLE = mine\n}\n"
                      "DEFINE_HOST old : base {\nADDRESS = ssh:old.example:2222\nSSH_AUTH = rsa:identity\n}\n"
                      "DEFINE_PORT_FORWARDING fwd {\nFORWARD_ADDRESS = inner:80\nFORWARD_PORT = 8080\n"
                      "SOCKS_ADDRESS = proxy\n}\n"),
            "");
  const std::string first = Written();
  GlobalConfig().Reset();
  ASSERT_EQ(LoadError(first), "") << first;
  const std::string second = Written();
  // Writing, resetting, loading that text and writing again must give the same text, so the
  // writer's output is stable under a load-and-write cycle.
  EXPECT_EQ(first, second);
  // The ssh: address selects kProtocolSsh, and USER and LOG_FILE reach old through base.
  EXPECT_EQ(Host("old").Protocol(), kProtocolSsh);
  EXPECT_EQ(Host("old").User(), "u");
  EXPECT_EQ(Host("old").LogType(), kLogText);
  EXPECT_TRUE(Host("fwd").IsPortForwarding());
}

TEST_F(ConfigFileTest, WrittenFileHoldsNoPasswordAndIsPrivate) {
  ASSERT_EQ(LoadError("SSH_AUTH = pwd:hunter2\nSOCKS_USER = me\nSOCKS_PASSWORD = s3cret\n"
                      "DEFINE_HOST h {\nPASSWORD = pa55word\n}\n"),
            "");
  std::ofstream("ta.ini") << "old";
  // The existing file is made 0644 first; it must come out 0600, so its old mode is not kept.
  chmod("ta.ini", 0644);
  WriteConfigFileTo("ta.ini");
  std::ifstream in("ta.ini");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, Written());
  // Passwords are dropped: SSH_AUTH keeps its pwd: prefix with nothing after it, SOCKS_PASSWORD is
  // not written at all, and SOCKS_USER stays.
  for (const char* secret : {"hunter2", "s3cret", "pa55word", "SOCKS_PASSWORD ="})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("\nSSH_AUTH = pwd:\n"), std::string::npos);
  EXPECT_NE(text.find("\nSOCKS_USER = me\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat("ta.ini", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConfigFileTest, FirstRunSeedsAFileThatLoads) {
  // SeedProgramHome returns true when it writes the file and false when one is there already.
  EXPECT_TRUE(SeedProgramHome("Talvine.ini"));
  EXPECT_FALSE(SeedProgramHome("Talvine.ini"));
  struct stat info {};
  ASSERT_EQ(stat("Talvine.ini", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string seeded = Written();
  LoadConfigFile("Talvine.ini");
  // Loading the seeded file changes nothing the writer shows, so the file holds the same state
  // Written gave before.
  EXPECT_EQ(Written(), seeded);
  EXPECT_NE(seeded.find("# Default value - cons25r.\nTERM = cons25r\n"), std::string::npos);
  EXPECT_NE(seeded.find("# Default value - tables.\nHOST_CHARSET = tables\n"), std::string::npos);
}

TEST_F(ConfigFileTest, AHomeWithItsOwnConfigurationGetsTheTermcapToo) {
  std::ofstream("Talvine.ini") << "TERM = xterm\n";
  // This makes sure no termcap.ini is there; removing a missing file simply fails.
  std::remove("termcap.ini");
  EXPECT_FALSE(SeedProgramHome("Talvine.ini"));
  std::ifstream config("Talvine.ini");
  const std::string kept((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "TERM = xterm\n");
  std::ifstream termcap("termcap.ini");
  const std::string copied((std::istreambuf_iterator<char>(termcap)), std::istreambuf_iterator<char>());
  EXPECT_NE(copied.find("\nxterm|"), std::string::npos);
  // A termcap.ini of the user's own stays as it is.
  std::ofstream("termcap.ini") << "mine|:\n";
  SeedProgramHome("Talvine.ini");
  std::ifstream again("termcap.ini");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), "mine|:\n");
}

TEST_F(ConfigFileTest, FirstRunWithAUtf8LocaleNamesXtermAndUtf8) {
  // The second argument asks for a UTF-8 seed, which names TERM xterm, HOST_CHARSET utf-8 and
  // Stream selection.
  EXPECT_TRUE(SeedProgramHome("Talvine.ini", true));
  GlobalConfig().Reset();
  LoadConfigFile("Talvine.ini");
  EXPECT_EQ(Default().Term(), "xterm");
  EXPECT_TRUE(Default().HostUtf8());
  EXPECT_NE(Written().find("\nTERM = xterm\n"), std::string::npos);
  EXPECT_NE(Written().find("\nHOST_CHARSET = utf-8\n"), std::string::npos);
  EXPECT_NE(Written().find("\nSELECTION = Stream\n"), std::string::npos);
  EXPECT_EQ(Default().Selection(), 1);  // Stream
  // The built-in default is not changed by a file that does not say.
  GlobalConfig().Reset();
  EXPECT_FALSE(Default().HostUtf8());
  EXPECT_EQ(Default().Selection(), 0);  // Block
}

TEST_F(ConfigFileTest, FirstRunMakesAnAddressWithoutAProtocolSsh2) {
  EXPECT_TRUE(SeedProgramHome("Talvine.ini"));
  GlobalConfig().Reset();
  LoadConfigFile("Talvine.ini");
  EXPECT_NE(Written().find("\nPROTOCOL = ssh2\n"), std::string::npos);
  EXPECT_NE(Written().find("\nSSH_AUTH = auto\n"), std::string::npos);
  EXPECT_EQ(Default().AuthType(), kAuthAuto);
  const struct {
    const char* typed;
    int protocol;
    const char* user;
    const char* address;
    int port;
  } cases[] = {{"me@127.0.0.1:2299", kProtocolSsh2, "me", "127.0.0.1", 2299},
               {"box.example", kProtocolSsh2, "", "box.example", 22},
               {"telnet:box.example", kProtocolTelnet, "", "box.example", 23},
               {"telnet:box.example:2323", kProtocolTelnet, "", "box.example", 2323}};
  for (const auto& c : cases) {
    // Each address is set on a copy of Default, which the seeded file gave PROTOCOL ssh2: with no
    // prefix the address takes ssh2 and port 22, telnet: keeps Telnet and port 23, and user@ and
    // :port override these.
    THostConfig host = Default();
    host.SetOption("ADDRESS", c.typed);
    EXPECT_EQ(host.Protocol(), c.protocol) << c.typed;
    EXPECT_EQ(host.User(), c.user) << c.typed;
    EXPECT_EQ(host.Address(), c.address) << c.typed;
    EXPECT_EQ(host.Port(), c.port) << c.typed;
  }
  // The reader's own default, for files that do not say, stays Telnet.
  GlobalConfig().Reset();
  EXPECT_EQ(Default().Protocol(), kProtocolTelnet);
  EXPECT_EQ(Default().AuthType(), kAuthPassword);
}

TEST(FirstRunLocaleTest, TheFirstVariableSetDecides) {
  struct {
    const char *all, *ctype, *lang;
    bool utf8;
  } cases[] = {{"", "", "en_US.UTF-8", true}, {"", "", "ru_RU.KOI8-R", false},
               {"C", "", "en_US.UTF-8", false}, {"", "C.utf8", "C", true}, {"", "", "", false}};
  // An empty value still defines the variable but is passed over; the first non-empty of LC_ALL,
  // LC_CTYPE and LANG decides, so a C in LC_ALL outweighs a UTF-8 LANG and C.utf8 in LC_CTYPE
  // outweighs a C LANG.
  for (const auto& c : cases) {
    setenv("LC_ALL", c.all, 1);
    setenv("LC_CTYPE", c.ctype, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(LocaleIsUtf8(), c.utf8) << c.all << "/" << c.ctype << "/" << c.lang;
  }
}

// A 200000-character line, a section line holding a NUL and a 0xff byte, and NULs inside values
// must each give an error; the length-taking string constructors keep the embedded NULs.
TEST_F(ConfigFileTest, JunkNeverCrashes) {
  std::string junk(200000, 'x');
  junk += "\n";
  junk += std::string("DEFINE_HOST \0\xff {\n", 17);
  junk += std::string(1000, '\0');
  EXPECT_NE(LoadError(junk), "");
  EXPECT_NE(LoadError(std::string("USER = a\0b\nADDRESS = \0:\0:\0\n", 29)), "");
}

struct SizeCase {
  // The configured CONSOLE_SIZE_X and Y, the console size passed to StoreConsoleSize, and the size
  // every host must report.
  int x, y, console_x, console_y, want_x, want_y;
};

TEST_F(ConfigFileTest, ConsoleSizeIsClampedIntoEveryHost) {
  const SizeCase cases[] = {
      {40, 2000, 100, 30, 80, 1024}, {-1, -1, 132, 43, 132, 43}, {-1, 5, 2000, 0, 1024, 10}, {100, 50, 0, 0, 100, 50}};
  for (const SizeCase& c : cases) {
    GlobalConfig().Reset();
    ASSERT_EQ(LoadError("CONSOLE_SIZE_X = " + std::to_string(c.x) + "\nCONSOLE_SIZE_Y = " + std::to_string(c.y) +
                        "\nDEFINE_HOST h {\n}\n"),
              "");
    // The console size is stored after loading and must reach every host, not only default.
    GlobalConfig().StoreConsoleSize(c.console_x, c.console_y);
    for (THostConfig* host : {&Default(), &Host("h")}) {
      EXPECT_EQ(host->ConsoleSizeX(), c.want_x);
      EXPECT_EQ(host->ConsoleSizeY(), c.want_y);
    }
  }
}

}  // namespace
}  // namespace talvine
