// Runs "talvine -keygen ..." the way a user would, in a private key
// directory, and reads back what it wrote; ssh-keygen checks the results.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../peers/ssh_peers.h"
#include "run_program.h"

namespace talvine::test {

// A command's standard output (its errors discarded).
inline std::string ShellOutput(const std::string& command) { return CommandOutput(command + " 2>/dev/null"); }

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first two fields of a key line: type and base64, without the comment.
inline std::string KeyFields(const std::string& line) {
  std::istringstream in(line);
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class KeygenTest : public ::testing::Test {
 protected:
  // "-keygen" and `args`; `input` is what the user types.
  testing::TProgramResult Keygen(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = {"-keygen"};
    all.insert(all.end(), args.begin(), args.end());
    return testing::RunTalvine(all, home.path(), input);
  }
  // A fresh key made without questions; its path.
  std::string MakeKey(const std::string& name, const std::vector<std::string>& typeArgs,
                      const std::string& passphrase = "") {
    std::vector<std::string> args = typeArgs;
    for (const char* a : {"-q", "-u", "alice", "-C", "made-by-talvine", "-N"}) args.push_back(a);
    args.push_back(passphrase);
    args.push_back("-f");
    args.push_back(Path(name));
    const auto r = Keygen(args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return Path(name);
  }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }

  testing::TTempDir home, dir;
};

}  // namespace talvine::test
