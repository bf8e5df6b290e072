#include "scp_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace talvine::test {

namespace {

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // Each single quote becomes '\'', which closes the quoting, adds an escaped quote and reopens
  // it, so a'b turns into 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void ReadTreeInto(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out) {
  DIR* dir = opendir((root + relative).c_str());
  if (dir == nullptr) return;
  while (dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    // Keys begin with "/" and are relative to root, such as "/in/f", so root plus key is the full
    // path.
    const std::string path = relative + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a link to a directory is not descended; it is read as a
    // file.
    lstat((root + path).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      out[path] = "<dir>";
      ReadTreeInto(root, path, out);
    } else {
      out[path] = ReadFile(root + path);
    }
  }
  closedir(dir);
}

}  // namespace

TScpFixture::TScpFixture(TSshdPeer& peer) : port(peer.Port()) {
  MakeDirectories();
  // The server's keys are known already: nobody is there to answer.
  std::ofstream known(home + "/known_hosts2");
  for (const char* type : {"rsa", "dsa", "ed25519", "ecdsa256"}) {
    const std::string key = peer.HostKeyPublic(type);
    // Only the type and key fields are kept; the last space-separated field, the key's comment, is
    // cut off. Key types the peer returns empty for get no line.
    if (!key.empty()) known << "[127.0.0.1]:" << port << " " << key.substr(0, key.find_last_of(' ')) << "\n";
  }
}

TScpFixture::TScpFixture(int port, const std::string& hostKey) : port(port) {
  MakeDirectories();
  std::ofstream(home + "/known_hosts2") << "[127.0.0.1]:" << port << " " << hostKey << "\n";
}

void TScpFixture::MakeDirectories() {
  home = MakeTempDir("talvine-scp-home");
  local = MakeTempDir("talvine-scp-local");
  remote = MakeTempDir("talvine-scp-remote");
  // The remote directory belongs to the test user, and 0755 lets other users enter and read it.
  GiveToTestUser(remote);
  chmod(remote.c_str(), 0755);
}

TScpFixture::~TScpFixture() {
  RemoveTree(home);
  RemoveTree(local);
  RemoveTree(remote);
}

talvine::testing::TProgramResult TScpFixture::Scp(const std::vector<std::string>& args, const std::string& cwd) {
  // The fixed options come first and the caller's arguments after them; -2 forces SSH protocol
  // version 2.
  std::vector<std::string> all = {"-scp", "-2", "-P", std::to_string(port), "-pw", kSshTestPassword};
  all.insert(all.end(), args.begin(), args.end());
  // An empty cwd means the local directory.
  return talvine::testing::RunTalvine(all, home, "", cwd.empty() ? local : cwd);
}

std::string TScpFixture::Remote(const std::string& path) const {
  return std::string(kSshTestUser) + "@127.0.0.1:" + path;
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> out;
  ReadTreeInto(root, "", out);
  return out;
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The seed is mixed into the starting state, then each step of a linear congruential generator
  // gives one byte from bits 16 to 23, so the same size and seed always yield the same bytes.
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A run of spaces, CRs and LFs becomes one space, so "a\r\n b" gives "a b"; tabs are kept as
    // they are.
    const bool blank = c == ' ' || c == '\r' || c == '\n';
    if (!blank) out += c;
    else if (out.empty() || out.back() != ' ') out += ' ';
  }
  return out;
}

void GiveToTestUser(const std::string& path) {
  RunCommand("chown -R " + std::string(kSshTestUser) + " " + ShellQuote(path));
}

}  // namespace talvine::test
