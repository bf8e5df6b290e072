// Password logins through TSSHConnection with scripted answers to its
// prompts, shared by the login tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "../peers/ssh_peers.h"
#include "foundation/string_reader.h"

namespace talvine::test {

// Answers prompts from a script and records them.
class TScriptedReader : public TSessionStringReader {
 public:
  void BeginReadLine(bool echo, const std::vector<std::string>*, const char* format, ...) override {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    prompts.push_back(text);
    echoes.push_back(echo);
  }
  std::string ReadLine() override {
    if (answers.empty()) return std::string();
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::string> answers;
  std::vector<std::string> prompts;
  std::vector<bool> echoes;
};

struct LoginSetup {
  int port = 0;
  std::string auth = std::string("pwd:") + kSshTestPassword;
  std::string cipher = "aes128-cbc";  // SSH_CIPHER; "" leaves the program's default
  std::string knownHostsDir;
  std::vector<std::string> answers = {"yes"};
  int compression = 0;
  bool savePassword = false;
  std::string versionString;
};

struct LoginResult {
  std::string error;
  std::vector<std::string> prompts;
  std::vector<bool> echoes;
  std::string cipherName;
};

// Connects and logs in with SSH2; the error text is empty on success.
LoginResult Login(const LoginSetup& setup);

}  // namespace talvine::test
