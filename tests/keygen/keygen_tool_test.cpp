// The key tool run as a user runs it: what it asks, what it prints, the
// files it writes and its exit status, for good and for bad input.
#include <filesystem>

#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "keygen_fixture.h"

namespace talvine::test {
namespace {

std::string Text(const char* key) { return MessageText(key); }

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(KeygenTest, GeneratesEachKeyTypeWithPrivateAndPublicFiles) {
  struct Case {
    std::vector<std::string> args;
    const char* publicStart;
    const char* privateStart;
  } cases[] = {
      {{"-t", "rsa1", "-b", "768"}, "768 35 ", "SSH PRIVATE KEY FILE FORMAT 1.1\n"},
      {{"-t", "rsa", "-b", "1024"}, "ssh-rsa ", "-----BEGIN RSA PRIVATE KEY-----"},
      {{"-d"}, "ssh-dss ", "-----BEGIN DSA PRIVATE KEY-----"},
      {{"-t", "ed25519"}, "ssh-ed25519 ", "-----BEGIN OPENSSH PRIVATE KEY-----"},
      {{"-t", "ecdsa", "-b", "521"}, "ecdsa-sha2-nistp521 ", "-----BEGIN OPENSSH PRIVATE KEY-----"},
      {{"-t", "rsa", "-b", "1024", "-m", "openssh"}, "ssh-rsa ", "-----BEGIN OPENSSH PRIVATE KEY-----"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Path("k" + std::to_string(n++));
    std::vector<std::string> args = c.args;
    for (const char* a : {"-u", "alice", "-C", "the comment", "-N", "", "-f"}) args.push_back(a);
    args.push_back(path);
    SCOPED_TRACE(args[1]);
    const auto r = Keygen(args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, Text("KEYGEN_GENERATION_NOTE"))) << r.output;
    EXPECT_TRUE(Contains(r.output, FormatText(Text("KEYGEN_SAVE_PRIVATE_OK").c_str(), path.c_str())));
    EXPECT_EQ(ReadWholeFile(path).rfind(c.privateStart, 0), 0u);
    EXPECT_EQ(FileMode(path), 0600u);
    const std::string publicLine = ReadWholeFile(path + ".pub");
    EXPECT_EQ(publicLine.rfind(c.publicStart, 0), 0u) << publicLine;
    EXPECT_TRUE(publicLine.ends_with(" the comment\n")) << publicLine;
    EXPECT_EQ(FileMode(path + ".pub"), 0644u);
    // The fingerprint printed at the end is the one -l shows later.
    const auto listed = Keygen({"-l", "-u", "alice", "-f", path + ".pub"});
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    std::istringstream fields(listed.output);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    EXPECT_TRUE(Contains(r.output, fingerprint + " the comment\n")) << r.output << listed.output;
  }
}

TEST_F(KeygenTest, RsaProgressIsShownUnlessQuiet) {
  const auto loud = Keygen({"-t", "rsa", "-b", "1024", "-u", "a", "-C", "c", "-N", "", "-f", Path("loud")});
  EXPECT_TRUE(Contains(loud.output, "Generating RSA keys [1024 bit]: ")) << loud.output;
  const auto quiet = Keygen({"-q", "-t", "rsa", "-b", "1024", "-u", "a", "-C", "c", "-N", "", "-f", Path("quiet")});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.output, "");
}

TEST_F(KeygenTest, KeySizeMustBeWithinLimits) {
  for (const char* bits : {"511", "4097", "0", "12x"}) {
    const auto r = Keygen({"-t", "rsa", "-b", bits, "-u", "a", "-N", "", "-f", Path("k")});
    EXPECT_EQ(r.exit_code, 1) << bits;
    EXPECT_TRUE(Contains(r.output, Text("KEYGEN_ERROR_BAD_BITS"))) << bits << r.output;
    EXPECT_FALSE(std::filesystem::exists(Path("k"))) << bits;
  }
  const auto ecdsa = Keygen({"-t", "ecdsa", "-b", "1024", "-u", "a", "-N", "", "-f", Path("k")});
  EXPECT_EQ(ecdsa.exit_code, 1);
  const auto big = Keygen({"-q", "-t", "rsa1", "-b", "4096", "-u", "a", "-C", "c", "-N", "", "-f", Path("big")});
  EXPECT_EQ(big.exit_code, 0) << big.output;
  EXPECT_EQ(ReadWholeFile(Path("big.pub")).rfind("4096 35 ", 0), 0u);
}

TEST_F(KeygenTest, RsaKeysDefaultTo3072BitsAndRsa1To1024) {
  MakeKey("rsa", {"-t", "rsa"});
  MakeKey("rsa1", {});
  EXPECT_EQ(Keygen({"-l", "-u", "a", "-f", Path("rsa.pub")}).output.rfind("3072 ", 0), 0u);
  EXPECT_EQ(ReadWholeFile(Path("rsa1.pub")).rfind("1024 35 ", 0), 0u);
}

TEST_F(KeygenTest, DsaKeyWithoutCommentGetsUserAtLocalhostWithoutAsking) {
  const auto r = Keygen({"-q", "-d", "-u", "bob", "-N", "", "-f", Path("dsa")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(Contains(r.output, Text("KEYGEN_ENTER_COMMENT")));
  EXPECT_TRUE(ReadWholeFile(Path("dsa.pub")).ends_with(" bob@localhost\n"));
}

TEST_F(KeygenTest, RsaKeyWithoutCommentAsksForOne) {
  const auto r = Keygen({"-q", "-t", "rsa", "-b", "1024", "-u", "bob", "-N", "", "-f", Path("rsa")}, "typed comment\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, Text("KEYGEN_ENTER_COMMENT")));
  EXPECT_TRUE(ReadWholeFile(Path("rsa.pub")).ends_with(" typed comment\n"));
}

TEST_F(KeygenTest, TypedPassphrasesAreCheckedAndConfirmed) {
  struct Case {
    const char* typed;
    std::vector<std::string> said;
    const char* accepted;
  } cases[] = {
      // Eight letters are too simple; a digit added makes it good.
      {"abcdefgh\nabcdefg1\nabcdefg1\n", {"KEYGEN_ENTER_NEW_PASSWORD_SECOND_TIME"}, "abcdefg1"},
      {"ab1\nlonger-1\nlonger-1\n", {}, "longer-1"},
      {"first-11\nsecond-2\nthird-33\nthird-33\n", {"KEYGEN_ERROR_PASSWORDS_NOT_MATCH"}, "third-33"},
      {"\n\n", {}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Path("k" + std::to_string(n++));
    const auto r = Keygen({"-q", "-d", "-u", "u", "-f", path}, c.typed);
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const std::string& key : c.said) EXPECT_TRUE(Contains(r.output, Text(key.c_str()))) << r.output;
    if (std::string(c.typed).starts_with("abcdefgh"))
      EXPECT_TRUE(Contains(r.output, Text("AUTHFILE_ERROR_SIMPLE_PASSPHRASE"))) << r.output;
    if (std::string(c.typed).starts_with("ab1"))
      EXPECT_TRUE(Contains(r.output, FormatText(Text("AUTHFILE_ERROR_SHORT_PASSPHRASE").c_str(), 3))) << r.output;
    // The key opens with the accepted pass-phrase (ssh-keygen reads it).
    EXPECT_EQ(KeyFields(ShellOutput("ssh-keygen -y -P '" + std::string(c.accepted) + "' -f " + path)),
              KeyFields(ReadWholeFile(path + ".pub")));
  }
}

TEST_F(KeygenTest, EndOfInputAtAQuestionFailsAndWritesNothing) {
  const auto r = Keygen({"-q", "-d", "-u", "u", "-f", Path("k")}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.output, Text("KEYGEN_ERROR_NO_ANSWER"))) << r.output;
  EXPECT_FALSE(std::filesystem::exists(Path("k")));
}

TEST_F(KeygenTest, RefusedPassphraseOnTheCommandLineFails) {
  const auto r = Keygen({"-q", "-d", "-u", "u", "-N", "onlyletters", "-f", Path("k")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.output, Text("AUTHFILE_ERROR_SIMPLE_PASSPHRASE"))) << r.output;
  EXPECT_FALSE(std::filesystem::exists(Path("k")));
}

TEST_F(KeygenTest, ExistingFileIsReplacedOnlyAfterYes) {
  const std::string path = MakeKey("k", {"-d"});
  const std::string before = ReadWholeFile(path);
  for (const char* answer : {"n\n", "\n", "no\n"}) {
    const auto r = Keygen({"-q", "-d", "-u", "u", "-N", "", "-f", path}, answer);
    EXPECT_EQ(r.exit_code, 1) << answer;
    EXPECT_TRUE(Contains(r.output, FormatText(Text("KEYGEN_ALREADY_EXISTS").c_str(), path.c_str())));
    EXPECT_TRUE(Contains(r.output, Text("KEYGEN_OVERWRITE")));
    EXPECT_EQ(ReadWholeFile(path), before);
  }
  // A file others could read is replaced by one they cannot.
  chmod(path.c_str(), 0644);
  const auto r = Keygen({"-q", "-d", "-u", "u", "-N", "", "-f", path}, "Y\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(ReadWholeFile(path), before);
  EXPECT_EQ(FileMode(path), 0600u);
  // Nothing is left beside it.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(KeygenTest, UnwritableTargetSaysWhyAndFails) {
  const std::string path = Path("missing-dir/k");
  const auto r = Keygen({"-q", "-d", "-u", "u", "-N", "", "-f", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.output, FormatText(Text("KEYGEN_ERROR_SAVE_FAIL").c_str(), path.c_str(),
                                            "No such file or directory")))
      << r.output;
}

TEST_F(KeygenTest, BareFileNamesLiveInTheKeyDirectory) {
  const auto r = Keygen({"-q", "-d", "-u", "u", "-N", "", "-f", "mykey"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/keys/mykey"));
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/keys/mykey.pub"));
}

TEST_F(KeygenTest, OptionChecksPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* said;  // a catalogue key, or a fixed text
  } cases[] = {
      {{"-p", "-c", "-f", "k"}, "KEYGEN_ERROR_P_OR_C"},
      {{"-u", "u"}, "KEYGEN_ERROR_FILENAME_REQUIRED"},
      {{"-f", "k"}, "KEYGEN_ERROR_USERNAME_REQUIRED"},
      {{"-z", "-f", "k"}, "invalid option -- 'z'"},
      {{"-u", "u", "-f"}, "option requires an argument -- 'f'"},
  };
  for (const Case& c : cases) {
    const auto r = Keygen(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.said;
    const std::string said = std::string(c.said).starts_with("KEYGEN") ? Text(c.said) : c.said;
    EXPECT_TRUE(Contains(r.output, said)) << r.output;
    EXPECT_TRUE(Contains(r.output, Text("KEYGEN_HELP_01") + "\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, Text("KEYGEN_HELP_15") + "\n")) << r.output;
  }
  const auto r = Keygen({"-R", "-z"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
}

TEST_F(KeygenTest, UnknownKeyTypeIsNamed) {
  const auto r = Keygen({"-t", "rsa2", "-u", "u", "-N", "", "-f", Path("k")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.output, "unknown key type rsa2\n")) << r.output;
}

TEST_F(KeygenTest, MissingKeyFileGivesTheSystemError) {
  const std::string path = Path("nothing");
  for (const char* action : {"-l", "-p", "-c", "-x", "-i", "-y"}) {
    const auto r = Keygen({action, "-u", "u", "-f", path});
    EXPECT_EQ(r.exit_code, 1) << action;
    EXPECT_TRUE(Contains(r.output, path + ": No such file or directory\n")) << action << r.output;
  }
}

TEST_F(KeygenTest, PassphraseChange) {
  const std::string rsa = MakeKey("rsa", {"-t", "rsa", "-b", "1024"}, "old-pass-1");
  const std::string ed = MakeKey("ed", {"-t", "ed25519"}, "old-pass-1");
  for (const std::string& path : {rsa, ed}) {
    SCOPED_TRACE(path);
    const std::string format = ReadWholeFile(path).substr(0, 20);
    const auto wrong = Keygen({"-p", "-f", path}, "not-the-pass\n");
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_TRUE(Contains(wrong.output, Text("KEYGEN_ERROR_BAD_PASSWORD"))) << wrong.output;
    const auto r = Keygen({"-p", "-f", path}, "old-pass-1\nnew-pass-2\nnew-pass-2\n");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, Text("KEYGEN_ENTER_OLD_PASSWORD")));
    EXPECT_TRUE(Contains(r.output, Text("KEYGEN_CHANGE_PASSWORD_OK")));
    EXPECT_EQ(ReadWholeFile(path).substr(0, 20), format);  // the file keeps its format
    EXPECT_EQ(FileMode(path), 0600u);
    EXPECT_EQ(KeyFields(ShellOutput("ssh-keygen -y -P new-pass-2 -f " + path)), KeyFields(ReadWholeFile(path + ".pub")));
    EXPECT_EQ(ShellOutput("ssh-keygen -y -P old-pass-1 -f " + path), "");
  }
  // -P and -N without questions; removing the pass-phrase.
  const auto r = Keygen({"-p", "-P", "new-pass-2", "-N", "", "-f", rsa});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(KeyFields(ShellOutput("ssh-keygen -y -P '' -f " + rsa)), KeyFields(ReadWholeFile(rsa + ".pub")));

  const auto pub = Keygen({"-p", "-f", rsa + ".pub"});
  EXPECT_EQ(pub.exit_code, 1);
  EXPECT_TRUE(Contains(pub.output, Text("KEYGEN_ERROR_CHANGE_PASSWORD_FOR_PUBLIC_KEY"))) << pub.output;
}

TEST_F(KeygenTest, CommentChangeIsForRsa1KeysOnly) {
  const std::string rsa1 = MakeKey("rsa1", {"-b", "768"}, "pass-123");
  const auto r = Keygen({"-c", "-f", rsa1}, "pass-123\nnew words\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, FormatText(Text("KEYGEN_CURRENT_COMMENT").c_str(), "made-by-talvine")));
  EXPECT_TRUE(Contains(r.output, FormatText(Text("KEYGEN_NEW_COMMENT").c_str(), "new words")));
  EXPECT_TRUE(ReadWholeFile(rsa1 + ".pub").ends_with(" new words\n"));
  // The key keeps its pass-phrase.
  const auto again = Keygen({"-c", "-P", "pass-123", "-C", "", "-f", rsa1});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(Contains(again.output, FormatText(Text("KEYGEN_CURRENT_COMMENT").c_str(), "new words")));
  EXPECT_TRUE(Contains(again.output, Text("KEYGEN_NEW_COMMENT_EMPTY")));

  const std::string dsa = MakeKey("dsa", {"-d"});
  const auto refused = Keygen({"-c", "-C", "x", "-f", dsa});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(Contains(refused.output, "Comments are only supported for RSA1 keys.\n")) << refused.output;
}

TEST_F(KeygenTest, FingerprintsOfAKeyLineFile) {
  const std::string ed = MakeKey("ed", {"-t", "ed25519"});
  const std::string dsa = MakeKey("dsa", {"-d"});
  const std::string rsa1 = MakeKey("rsa1", {"-b", "768"});
  const std::string edKey = KeyFields(ReadWholeFile(ed + ".pub"));
  const std::string dsaKey = KeyFields(ReadWholeFile(dsa + ".pub"));
  std::string rsa1Line = ReadWholeFile(rsa1 + ".pub");
  rsa1Line = rsa1Line.substr(0, rsa1Line.find(" made-by"));
  const std::string hosts = "# a comment line\n\n"
                            "host1,host2 " + edKey + "\n"
                            "\"quoted \\\" host\" " + dsaKey + " a note\n"
                            "host3 " + std::string(20000, 'x') + "\n"
                            "host4 " + rsa1Line + "\n"
                            "host5 junk\n";
  WriteWholeFile(Path("known_hosts"), hosts);
  const auto fp = [&](const std::string& path, const char* form = "-l") {
    const auto r = Keygen({form, "-u", "u", "-f", path});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::istringstream in(r.output);
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
  };
  const auto r = Keygen({"-l", "-u", "u", "-f", Path("known_hosts")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "256 " + fp(ed + ".pub") + " no comment\n" + "1024 " + fp(dsa + ".pub") + " a note\n" +
                          FormatText(Text("KEYGEN_ERROR_LINE_TOO_LONG").c_str(), 5,
                                     ("host3 " + std::string(34, 'x') + "...").c_str()) +
                          "768 " + fp(rsa1 + ".pub") + " no comment\n");
  // Bubble Babble over SHA-1 as ssh-keygen -B shows it.
  EXPECT_TRUE(Contains(ShellOutput("ssh-keygen -B -f " + ed + ".pub"), " " + fp(ed + ".pub", "-B") + " "));

  WriteWholeFile(Path("none"), "# nothing\nhost junk\n");
  const auto none = Keygen({"-l", "-u", "u", "-f", Path("none")});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(Contains(none.output, FormatText(Text("KEYGEN_ERROR_INVALID_KEY").c_str(), Path("none").c_str())));
}

TEST_F(KeygenTest, ExportWritesSeventyCharacterLines) {
  const std::string rsa = MakeKey("rsa", {"-t", "rsa", "-b", "2048"});
  std::filesystem::remove(rsa + ".pub");  // from the private key itself
  const auto r = Keygen({"-x", "-u", "carol", "-f", rsa});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::istringstream in(r.output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "---- BEGIN SSH2 PUBLIC KEY ----");
  EXPECT_EQ(lines[1], "Comment: \"2048-bit RSA, converted from OpenSSH by carol@localhost\"");
  EXPECT_EQ(lines.back(), "---- END SSH2 PUBLIC KEY ----");
  for (size_t i = 2; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 70u) << i;
  EXPECT_LE(lines[lines.size() - 2].size(), 70u);
}

TEST_F(KeygenTest, PrintsThePublicKeyOfAPrivateKey) {
  const std::string ed = MakeKey("ed", {"-t", "ed25519"}, "a-pass-1");
  const auto r = Keygen({"-y", "-u", "u", "-f", ed}, "a-pass-1\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "Enter passphrase: "));
  EXPECT_TRUE(r.output.ends_with(KeyFields(ReadWholeFile(ed + ".pub")) + "\n")) << r.output;
  const auto wrong = Keygen({"-y", "-u", "u", "-f", ed}, "wrong-1\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(Contains(wrong.output, "load failed\n"));
}

// Broken key files end with a message and status 1, never a crash.
TEST_F(KeygenTest, BrokenPrivateKeyFilesAreRefused) {
  const std::string ed = MakeKey("ed", {"-t", "ed25519"});
  const std::string dsa = MakeKey("dsa", {"-d"});
  const std::string rsa1 = MakeKey("rsa1", {"-b", "768"});
  const std::string edText = ReadWholeFile(ed), dsaText = ReadWholeFile(dsa), rsa1Bytes = ReadWholeFile(rsa1);
  std::string flipped = edText;
  flipped[100] = flipped[100] == 'A' ? 'B' : 'A';
  const std::vector<std::string> broken = {
      edText.substr(0, edText.size() / 2),
      edText.substr(0, 36) + "\n!!!! not base64 !!!!\n-----END OPENSSH PRIVATE KEY-----\n",
      flipped,
      dsaText.substr(0, dsaText.size() / 2),
      rsa1Bytes.substr(0, 60),
      rsa1Bytes.substr(0, rsa1Bytes.size() - 9),
      "just some text\n",
      std::string(100000, 'A'),
  };
  int n = 0;
  for (const std::string& text : broken) {
    const std::string path = Path("broken" + std::to_string(n++));
    WriteWholeFile(path, text);
    chmod(path.c_str(), 0600);
    for (const char* action : {"-y", "-x", "-p"}) {
      const auto r = Keygen({action, "-u", "u", "-f", path}, "\n\n\n");
      EXPECT_EQ(r.exit_code, 1) << n << action << r.output;
      EXPECT_FALSE(r.output.empty()) << n << action;
    }
  }
}

}  // namespace
}  // namespace talvine::test
