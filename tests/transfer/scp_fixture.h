// The copy command against a real sshd: a private program home that knows
// the server's host keys, a remote directory the test user owns, and
// helpers to make and compare trees.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "peers/ssh_peers.h"

namespace talvine::test {

class TScpFixture {
 public:
  explicit TScpFixture(TSshdPeer& peer);
  // Another server: its port and its host key ("ssh-rsa AAAA...").
  TScpFixture(int port, const std::string& hostKey);
  ~TScpFixture();

  // "talvine -scp -2 -P PORT -pw PASSWORD ARGS..."
  talvine::testing::TProgramResult Scp(const std::vector<std::string>& args, const std::string& cwd = "");
  // USER@127.0.0.1:PATH
  std::string Remote(const std::string& path) const;

  std::string home;    // the program home
  std::string local;   // a local working directory
  std::string remote;  // a directory the test user owns
  int port;

 private:
  void MakeDirectories();
};

// Every regular file below `root` by relative path, with its contents;
// directories appear with the content "<dir>".
std::map<std::string, std::string> ReadTree(const std::string& root);
void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// Bytes that differ from file to file.
std::string Pattern(size_t size, unsigned seed);
// Error texts are wrapped to the message width: here blanks and line ends
// count as one blank.
std::string OneLine(const std::string& text);
// Hands a path (recursively) to the test user.
void GiveToTestUser(const std::string& path);

}  // namespace talvine::test
