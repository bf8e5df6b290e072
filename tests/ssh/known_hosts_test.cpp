// Known-hosts files: patterns, lookups, appending and replacing lines.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../peers/ssh_peers.h"
#include "foundation/catalogue.h"
#include "ssh/key_file.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_context.h"
#include "ssh_test_support.h"

namespace talvine::test {
namespace {

// One row of the pattern table: expected is 1 when a pattern matches the host, 0 when none does,
// and -1 when a negated pattern matches, as the rows below show.
struct PatternCase {
  const char* host;
  const char* patterns;
  int expected;
};

// A negated name outranks a wildcard earlier in the same list. Case is ignored on both sides. The
// last row pairs many stars with a host that has no 'c', so no split the stars try can match it,
// and the call must still end with 0.
TEST(HostPatterns, ListsWildcardsNegationAndCase) {
  const PatternCase cases[] = {
      {"beta", "alpha,beta", 1},
      {"gamma", "alpha,beta", 0},
      {"host.example.org", "*.example.org", 1},
      {"host.example.org", "*.example.org,!host.example.org", -1},
      {"other.example.org", "*.example.org,!host.example.org", 1},
      {"a1", "a?", 1},
      {"a12", "a?", 0},
      {"Server.Example.ORG", "server.example.org", 1},  // typed in capitals
      {"server", "SERVER", 1},
      {"x", std::string(1023, '*').c_str(), 0},  // an over-long pattern matches nothing
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*c", 0},
  };
  // Both the host and the list are printed on failure so the failing row can be found.
  for (const PatternCase& c : cases) EXPECT_EQ(MatchHostPatterns(c.host, c.patterns), c.expected) << c.host << " " << c.patterns;
}

// Each test gets its own temporary directory holding two RSA keys made by ssh-keygen. The
// known-hosts path is only named here; the file does not exist until a test writes it.
class KnownHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("talvine-known");
    for (const char* name : {"a", "b"})
      ASSERT_EQ(RunCommand("ssh-keygen -q -t rsa -b 1024 -N '' -f " + dir + "/" + name + " >/dev/null 2>&1"), 0);
    keyA = LoadPublicKey(dir + "/a", nullptr);
    keyB = LoadPublicKey(dir + "/b", nullptr);
    // An assertion in SetUp stops the test when ssh-keygen is absent or failed, so no test runs
    // with a null key.
    ASSERT_TRUE(keyA && keyB);
    file = dir + "/known_hosts2";
  }
  // An Ed25519 or ECDSA key made by ssh-keygen.
  SshKeyPtr CurveKey(const std::string& kind, const std::string& name) {
    // The kind is spliced into the command line, so a caller can pass extra flags with it, as
    // "ecdsa -b 384" does below.
    EXPECT_EQ(RunCommand("ssh-keygen -q -t " + kind + " -N '' -f " + dir + "/" + name + " >/dev/null 2>&1"), 0);
    std::ifstream in(dir + "/" + name + ".pub");
    std::string text;
    std::getline(in, text);
    // The key starts with an unspecified type, so KeyRead takes the type from the text of the .pub
    // line.
    auto key = std::make_unique<SshKey>(kKeyUnspec);
    const char* cursor = text.c_str();
    EXPECT_EQ(KeyRead(*key, cursor), 1);
    return key;
  }
  void TearDown() override { RemoveTree(dir); }
  // The stream truncates, so each Write replaces the whole file.
  void Write(const std::string& text) { std::ofstream(file) << text; }
  // Gives the whole file as one string, or an empty string when the file is missing.
  std::string Read() {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir, file;
  SshKeyPtr keyA, keyB;
};

TEST_F(KnownHosts, LookupAnswersKnownNewOrChanged) {
  int line = 0;
  EXPECT_EQ(CheckHostInFile(file, "h", keyA.get(), &line), kHostNew);  // no file yet
  Write("# comment\n\n  other " + KeyToText(*keyB) + "\nh2,h " + KeyToText(*keyB) + "\nh " + KeyToText(*keyA) +
        "\nbroken-line\nh ssh-ed25519 AAAA\n");
  EXPECT_EQ(CheckHostInFile(file, "h", keyA.get(), &line), kHostKnown);  // a later equal line wins
  EXPECT_EQ(line, 5);
  EXPECT_EQ(CheckHostInFile(file, "H", keyA.get(), &line), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "h2", keyA.get(), &line), kHostChanged);
  EXPECT_EQ(CheckHostInFile(file, "nobody", keyA.get(), &line), kHostNew);
  // A null key must raise rather than return an answer.
  EXPECT_NE(RaisedText([&] { CheckHostInFile(file, "h", nullptr, &line); }), "");
}

TEST_F(KnownHosts, AppendAndReplaceKeepOtherHostsAndStayOwnerOnly) {
  // AddHostToFile creates the missing file; the mode check below expects owner read and write
  // only.
  ASSERT_TRUE(AddHostToFile(file, "first", *keyA));
  ASSERT_TRUE(AddHostToFile(file, "Target", *keyA));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(CheckHostInFile(file, "target", keyA.get(), nullptr), kHostKnown);
  // A comment line and a third host are appended by hand so the test can see what the replace
  // keeps.
  std::ofstream(file, std::ios::app) << "# a note\nlast " << KeyToText(*keyB) << "\n";

  // The name is given in lower case, yet it replaces the line written as "Target", as the find
  // below confirms. The appended comment line is dropped by the rewrite.
  ASSERT_TRUE(ReplaceHostInFile(file, "target", *keyB));
  EXPECT_EQ(CheckHostInFile(file, "target", keyB.get(), nullptr), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "TARGET", keyA.get(), nullptr), kHostChanged);
  EXPECT_EQ(CheckHostInFile(file, "first", keyA.get(), nullptr), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "last", keyB.get(), nullptr), kHostKnown);
  const std::string text = Read();
  EXPECT_EQ(text.find("Target "), std::string::npos);
  EXPECT_EQ(text.find("# a note"), std::string::npos);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No file with the ".new" suffix may be left beside the rewritten one.
  EXPECT_NE(access((file + ".new").c_str(), F_OK), 0);
}

// Issue 13, fault 3: a host stored with one key type and a server offering
// another was a first meeting, and "yes" added the stranger's key.
TEST_F(KnownHosts, AKeyOfAnotherTypeThanTheStoredOneIsAChangedKey) {
  SshKeyPtr ed25519 = CurveKey("ed25519", "e");
  SshKeyPtr ecdsa = CurveKey("ecdsa", "p");
  Write("other " + KeyToText(*ed25519) + "\nh " + KeyToText(*keyA) + "\n");
  int line = 0;
  // An Ed25519 key offered for a host stored only with RSA counts as changed, and line points at
  // the stored RSA line.
  EXPECT_EQ(CheckHostInFile(file, "h", ed25519.get(), &line), kHostChanged);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(CheckHostInFile(file, "h", keyA.get(), &line), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "other", keyA.get(), &line), kHostChanged);
  EXPECT_EQ(CheckHostInFile(file, "nobody", ed25519.get(), &line), kHostNew);

  // Every stored type is tried: the second stored key is still known, and
  // the first one that differs is the one the warning names.
  std::ofstream(file, std::ios::app) << "h " << KeyToText(*ed25519) << "\n";
  SshKeyPtr stored;
  // The extra argument receives the stored key that the offered key was compared with.
  EXPECT_EQ(CheckHostInFile(file, "h", ed25519.get(), &line, &stored), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "h", ecdsa.get(), &line, &stored), kHostChanged);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(KeyEqual(*stored, *keyA));
  EXPECT_EQ(line, 2);
}

TEST_F(KnownHosts, StoredKeyTypesOfAHostInFileOrder) {
  SshKeyPtr ed25519 = CurveKey("ed25519", "e");
  SshKeyPtr ecdsa = CurveKey("ecdsa -b 384", "p");
  // The "#" line is a comment, "other" and "[h]:2222" are other names, h has two RSA lines, and
  // the last line's type is unknown.
  Write("# h ssh-dss AAAA\nh " + KeyToText(*ed25519) + "\nother " + KeyToText(*ecdsa) + "\nh,x " +
        KeyToText(*keyA) + "\nh " + KeyToText(*keyB) + "\n[h]:2222 " + KeyToText(*ecdsa) +
        "\nh unknown-type AAAA\n");
  // Types come in file order, each once; the second RSA line adds nothing, and the unknown type is
  // left out.
  EXPECT_EQ(HostKeyTypesInFile(file, "h"), (std::vector<int>{kKeyEd25519, kKeyRsa}));
  EXPECT_EQ(HostKeyTypesInFile(file, "[h]:2222"), (std::vector<int>{kKeyEcdsaP384}));
  EXPECT_EQ(HostKeyTypesInFile(file, "nobody"), std::vector<int>{});
  // A missing file gives an empty list rather than an error.
  EXPECT_EQ(HostKeyTypesInFile(dir + "/missing", "h"), std::vector<int>{});
}

// Issue 13, fault 4: a key stored for a name was trusted on every port.
TEST(KnownHostNames, PortTwentyTwoIsTheBareName) {
  const struct {
    const char* host;
    int port;
    const char* expected;
  } cases[] = {{"example.org", 22, "example.org"},
               {"example.org", 2222, "[example.org]:2222"},
               {"127.0.0.1", 0, "127.0.0.1"},
               {"::1", 830, "[::1]:830"}};
  // Ports 22 and 0 both give the bare name. Any other port brackets the host, IPv6 addresses
  // included; an IPv6 address without a port stays bare.
  for (const auto& c : cases) EXPECT_EQ(KnownHostName(c.host, c.port), c.expected) << c.host << " " << c.port;
}

TEST_F(KnownHosts, KeysAreStoredPerPort) {
  Write("h " + KeyToText(*keyA) + "\n[h]:2222 " + KeyToText(*keyB) + "\n");
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 22), keyA.get(), nullptr), kHostKnown);  // written before
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 2222), keyB.get(), nullptr), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 2222), keyA.get(), nullptr), kHostChanged);
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 2223), keyA.get(), nullptr), kHostNew);
  // Replacing the bracketed name must not touch the bare name's line.
  ASSERT_TRUE(ReplaceHostInFile(file, KnownHostName("h", 2222), *keyA));
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 2222), keyA.get(), nullptr), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 22), keyA.get(), nullptr), kHostKnown);  // left alone
  // The exact text shows the replaced line kept its second place and the first line is unchanged.
  EXPECT_EQ(Read(), "h " + KeyToText(*keyA) + "\n[h]:2222 " + KeyToText(*keyA) + "\n");
}

TEST_F(KnownHosts, IPv6HostsAreWrittenAsOpenSshWritesAndFindsThem) {
  const struct {
    const char* host;
    int port;
    const char* stored;
  } cases[] = {{"::1", 22, "::1"}, {"::1", 2222, "[::1]:2222"}, {"fe80::1%eth0", 2200, "[fe80::1%eth0]:2200"}};
  for (const auto& c : cases) {
    ASSERT_EQ(KnownHostName(c.host, c.port), c.stored);
    ASSERT_TRUE(AddHostToFile(file, KnownHostName(c.host, c.port), *keyA));
  }
  // A neighbour on the same port with another key, so the lookups must tell the addresses apart.
  ASSERT_TRUE(AddHostToFile(file, KnownHostName("::2", 2222), *keyB));
  for (const auto& c : cases) {
    // OpenSSH's own lookup by the name its ssh would use.
    const std::string found = CommandOutput("ssh-keygen -F '" + std::string(c.stored) + "' -f " + file);
    EXPECT_NE(found.find(std::string("Host ") + c.stored + " found"), std::string::npos) << found;
    EXPECT_EQ(CheckHostInFile(file, KnownHostName(c.host, c.port), keyA.get(), nullptr), kHostKnown) << c.stored;
  }
  // The port and the address tell the lines apart.
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("::1", 2223), keyA.get(), nullptr), kHostNew);
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("::2", 2222), keyA.get(), nullptr), kHostChanged);
  // Empty output means OpenSSH finds no line for that port.
  EXPECT_EQ(CommandOutput("ssh-keygen -F '[::1]:2223' -f " + file), "");
}

// Names hashed by OpenSSH's own ssh-keygen -H: plain and "[host]:port"
// names, and a name typed in capitals (OpenSSH hashes it lowered).
TEST_F(KnownHosts, HashedNamesWrittenByOpenSshAreFound) {
  Write("h " + KeyToText(*keyA) + "\n[h]:2222 " + KeyToText(*keyB) + "\n*.example.org " + KeyToText(*keyA) + "\n");
  // ssh-keygen -H rewrites the file in place, hashing the plain names.
  ASSERT_EQ(RunCommand("ssh-keygen -q -H -f " + file + " >/dev/null 2>&1"), 0);
  const std::string hashed = Read();
  ASSERT_EQ(hashed.find("h ssh-rsa"), std::string::npos) << hashed;
  ASSERT_NE(hashed.find("|1|"), std::string::npos) << hashed;
  int line = 0;
  EXPECT_EQ(CheckHostInFile(file, "h", keyA.get(), &line), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "H", keyA.get(), &line), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "h", keyB.get(), &line), kHostChanged);
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 2222), keyB.get(), &line), kHostKnown);
  // A hashed "[h]:2222" must not match port 2223.
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 2223), keyB.get(), &line), kHostNew);
  EXPECT_EQ(CheckHostInFile(file, "www.example.org", keyA.get(), &line), kHostKnown);  // patterns stay plain
  EXPECT_EQ(CheckHostInFile(file, "g", keyA.get(), &line), kHostNew);
  // A hashed line still yields its key type for the proposal.
  EXPECT_EQ(HostKeyTypesInFile(file, KnownHostName("h", 2222)), std::vector<int>{kKeyRsa});
  // Accepting a new key for the host replaces its hashed line too.
  ASSERT_TRUE(ReplaceHostInFile(file, "h", *keyB));
  EXPECT_EQ(CheckHostInFile(file, "h", keyB.get(), &line), kHostKnown);
  EXPECT_EQ(CheckHostInFile(file, "h", keyA.get(), &line), kHostChanged);
  // The replace for h leaves the hashed "[h]:2222" line in place.
  EXPECT_EQ(CheckHostInFile(file, KnownHostName("h", 2222), keyB.get(), &line), kHostKnown);
}

TEST_F(KnownHosts, RevokedKeysAreRefusedAndAuthoritiesSkipped) {
  Write("@cert-authority *.example.org " + KeyToText(*keyA) + "\nh " + KeyToText(*keyB) + "\n@revoked * " +
        KeyToText(*keyB) + "\n");
  int line = 0;
  EXPECT_EQ(CheckHostInFile(file, "h", keyB.get(), &line), kHostRevoked);  // a listed key, revoked later
  EXPECT_EQ(line, 3);
  EXPECT_EQ(CheckHostInFile(file, "h", keyA.get(), &line), kHostChanged);
  // A name covered only by the authority line counts as never met.
  EXPECT_EQ(CheckHostInFile(file, "www.example.org", keyA.get(), &line), kHostNew);
  EXPECT_EQ(HostKeyTypesInFile(file, "www.example.org"), std::vector<int>{});
  // Replacing the host's key keeps the revocation.
  ASSERT_TRUE(ReplaceHostInFile(file, "h", *keyA));
  EXPECT_NE(Read().find("@revoked * "), std::string::npos);
  // The "*" pattern revokes keyB for hosts with no line of their own.
  EXPECT_EQ(CheckHostInFile(file, "other", keyB.get(), &line), kHostRevoked);
}

TEST_F(KnownHosts, BrokenLinesAreNoKeys) {
  const std::string key = KeyToText(*keyA);
  const std::string lines[] = {"|1|", "|1|| " + key, "|1|AAAA|AAAA " + key, "|1|!!!!|@@@@ " + key,
                               "|1|" + std::string(20000, 'A') + "|x " + key, "@revoked", "@revoked h",
                               "@unknown h " + key, "h", "h ssh-rsa", "h ssh-rsa !!!", std::string(100000, 'h')};
  // Each broken line is written alone, and keyA must then be unknown for h.
  for (const std::string& text : lines) {
    Write(text + "\n");
    EXPECT_EQ(CheckHostInFile(file, "h", keyA.get(), nullptr), kHostNew) << text.substr(0, 80);
    // The proposal goes by the type's name alone; a broken name is no host.
    if (text.rfind("h ssh-rsa", 0) != 0) EXPECT_EQ(HostKeyTypesInFile(file, "h"), std::vector<int>{}) << text.substr(0, 80);
  }
}

// The host-key question of a connection whose user keeps OpenSSH's files.
struct AskingContext : SshContext {
  // Every question asked, in the order asked.
  std::vector<std::string> prompts;
  // The answer given to every question; tests change it between calls.
  std::string answer = "yes";
};

class OpenSshKnownHosts : public KnownHosts {
 protected:
  void SetUp() override {
    KnownHosts::SetUp();
    context.knownHostsDirectory = dir;
    // The second OpenSSH path does not exist; lookups must pass over it.
    context.openSshKnownHosts = {dir + "/openssh", dir + "/missing"};
    // The cast holds only because the context passed in is this fixture's AskingContext.
    context.hooks.askSecret = [](SshContext& c, const char*, const std::string& prompt, SshSecret& answer, size_t,
                                 bool) {
      auto& asking = static_cast<AskingContext&>(c);
      asking.prompts.push_back(prompt);
      answer.Assign(asking.answer);
      return true;
    };
  }
  void WriteOpenSsh(const std::string& text) { std::ofstream(dir + "/openssh") << text; }
  AskingContext context;
};

TEST_F(OpenSshKnownHosts, AKeyTheyHoldIsTrustedWithoutAQuestionOrACopy) {
  WriteOpenSsh("[h]:2222 " + KeyToText(*keyA) + "\n");
  // The key is in the OpenSSH file, so the check returns with no question.
  CheckHostKey(context, "[h]:2222", *keyA, "known_hosts2");
  EXPECT_TRUE(context.prompts.empty());
  EXPECT_EQ(Read(), "");
  // The stored types include those found in the OpenSSH file.
  EXPECT_EQ(KnownHostKeyTypes(context, "known_hosts2", "[h]:2222"), std::vector<int>{kKeyRsa});
}

TEST_F(OpenSshKnownHosts, AnotherKeyThereIsChangedAndTheAnswerGoesIntoOurFile) {
  WriteOpenSsh("h " + KeyToText(*keyB) + "\n");
  context.answer = "no";
  // Answering "no" to the changed-key warning aborts the connection.
  EXPECT_EQ(RaisedText([&] { CheckHostKey(context, "h", *keyA, "known_hosts2"); }), MessageText("SSH_CONNECT_ERROR_ABORTED"));
  ASSERT_EQ(context.prompts.size(), 1u);
  EXPECT_NE(context.prompts[0].find("WARNING: the host key of h has changed"), std::string::npos);
  // The warning names the OpenSSH file that holds the other key.
  EXPECT_NE(context.prompts[0].find(dir + "/openssh holds the"), std::string::npos) << context.prompts[0];
  context.answer = "yes";
  // Answering "yes" writes the new key into our file only.
  CheckHostKey(context, "h", *keyA, "known_hosts2");
  EXPECT_EQ(Read(), "h " + KeyToText(*keyA) + "\n");
  std::ifstream in(dir + "/openssh");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "h " + KeyToText(*keyB) + "\n");  // read only
  // Our own file decides first from now on.
  CheckHostKey(context, "h", *keyA, "known_hosts2");
  // The two questions came from the first two calls; the third asks none because our file now
  // holds keyA.
  EXPECT_EQ(context.prompts.size(), 2u);
}

TEST_F(OpenSshKnownHosts, ARevokedKeyIsRefusedWhateverOurFileSays) {
  Write("h " + KeyToText(*keyA) + "\n");
  WriteOpenSsh("@revoked h " + KeyToText(*keyA) + "\n");
  // A revocation in the OpenSSH file refuses the key even though our file lists it, and no
  // question is asked.
  const std::string refused = RaisedText([&] { CheckHostKey(context, "h", *keyA, "known_hosts2"); });
  EXPECT_NE(refused.find("The host key of h is revoked"), std::string::npos) << refused;
  EXPECT_NE(refused.find(dir + "/openssh marks as revoked"), std::string::npos) << refused;
  EXPECT_TRUE(context.prompts.empty());
}

}  // namespace
}  // namespace talvine::test
