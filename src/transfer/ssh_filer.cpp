/*
 * Works on the host by running one shell command at a time. RunCommand starts it and EndCommand
 * closes it, keeping its exit status. Output passes through the input buffer between inputPos and
 * inputEnd, which ReadView refills and ReadLine and ReadBytes consume. ReadStatus and Drain turn
 * scp status bytes into errors. Listings come from "ls -Alb", are unescaped and filtered, and
 * symbolic links are resolved with "ls -ldb". Every change clears the cached listings it touches.
 */
#include "transfer/ssh_filer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/messages.h"
#include "ssh/ssh2_connection.h"
#include "ssh/ssh1_command.h"
#include "ssh/ssh2_session_channel.h"
#include "transfer/ls_listing.h"
#include "transfer/scp_record.h"
#include "transfer/shell_quote.h"
#include "transport/socks5_connection.h"

namespace talvine {

namespace {

// "ls -b" writes blanks, control bytes and backslashes as C escapes, so
// that every entry stays on its line whatever its name holds.
std::string DecodeLsEscapes(const std::string& text) {
  // A trailing lone backslash is kept as it is. Octal escapes take up to three digits, so "a\040b"
  // becomes "a b". Any other escaped byte, such as a backslash, stands for itself.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c >= '0' && c <= '7') {
      int value = 0, digits = 0;
      while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
        value = value * 8 + (text[i++] - '0');
        ++digits;
      }
      // Steps back one byte so that the loop's increment lands on the first byte after the digits.
      --i;
      out += static_cast<char>(value);
      continue;
    }
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      default: out += c;
    }
  }
  return out;
}

// "/a/b" gives "b"; a path without a slash is returned whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/", and "a" gives an empty string.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

TSSHFiler::TSSHFiler(const THostConfig& host, TFilerCallback* callback) : TFiler(host, callback) {}

TSSHFiler::~TSSHFiler() = default;

void TSSHFiler::Abort() {
  if (link != nullptr) link->Shutdown();
  if (ssh1Command != nullptr) ssh1Command->Shutdown();
}

// Absolute names pass unchanged. With "/" as the current directory, "x" becomes "/x"; with
// "/home", it becomes "/home/x".
std::string TSSHFiler::Join(const std::string& name) const {
  if (!name.empty() && name[0] == '/') return name;
  if (currentDirectory == "/") return "/" + name;
  return currentDirectory + "/" + name;
}

// Clears buffered output so that bytes left from the last command are never read as this one's.
void TSSHFiler::RunCommand(const std::string& text) {
  inputPos = inputEnd = 0;
  command.reset();
  ssh1Command = nullptr;
  exitStatus = -1;
  if (hostConfig.Protocol() == kProtocolSsh) {
    auto fresh = std::make_unique<TSSH1Command>(hostConfig, stringReader);
    fresh->Exec(text);
    ssh1Command = fresh.get();
    command = std::move(fresh);
    return;
  }
  // The SSH2 link is chosen once and then reused. It is the handed-over connection when that is
  // SSH2, else a connection of the filer's own, led through the configured proxy.
  if (link == nullptr) {
    link = dynamic_cast<TSSH2Connection*>(connection);
    if (link == nullptr) {
      own = std::make_unique<TSSH2Connection>(&hostConfig, 0);
      LeadThroughProxy(*own, hostConfig, 0);
      own->promptReader = stringReader;
      own->Connect();
      link = own.get();
    }
  }
  auto channel = std::make_unique<TSSH2SessionChannel>(*link);
  channel->Exec(text);
  command = std::move(channel);
}

void TSSHFiler::EndCommand() {
  if (command == nullptr) return;
  exitStatus = command->Close();
  command.reset();
  ssh1Command = nullptr;
}

void TSSHFiler::Send(const void* data, size_t length) {
  if (command == nullptr) RAISE_MSG(SSH2_CHANNEL_ENDED);
  command->Write(data, static_cast<int>(length));
}

// Refills only when the buffer is empty, then returns at most n of the buffered bytes, which may
// be fewer than n. The result is empty when there is no command or its Read returns zero or less.
std::string_view TSSHFiler::ReadView(size_t n) {
  if (inputPos == inputEnd) {
    if (command == nullptr) return {};
    if (input.size() < kBlockSize) input.resize(kBlockSize);
    const int got = command->Read(input.data(), static_cast<int>(input.size()));
    if (got <= 0) return {};
    inputPos = 0;
    inputEnd = static_cast<size_t>(got);
  }
  const size_t take = std::min(n, inputEnd - inputPos);
  const std::string_view out(input.data() + inputPos, take);
  inputPos += take;
  return out;
}

std::string TSSHFiler::ReadBytes(size_t n) { return std::string(ReadView(n)); }

std::string TSSHFiler::ReadLine() {
  std::string line;
  for (;;) {
    // What has come, up to the line feed; the rest stays for the next read.
    const std::string_view block = ReadView(kMaxLine + 1 - line.size());
    if (block.empty()) return std::string();
    const size_t end = block.find('\n');
    const size_t take = end == std::string_view::npos ? block.size() : end + 1;
    inputPos -= block.size() - take;
    line.append(block.substr(0, take));
    if (end != std::string_view::npos) return line;
    if (line.size() > kMaxLine) RAISE_MSG(SSHFILER_ERROR_LONG_LINE, static_cast<int>(kMaxLine));
  }
}

// Any first byte other than 1 or 2 passes without a word.
void TSSHFiler::ReadStatus(const std::string& what) {
  const std::string byte = ReadBytes(1);
  if (byte.empty()) RAISE_MSG(SSHFILER_ERROR_ENDED, what.c_str());
  if (byte[0] == 1 || byte[0] == 2) {
    const std::string text = DropLineEnd(ReadLine());
    RaiseError("%s", text.c_str());
  }
}

void TSSHFiler::Drain() {
  for (;;) {
    const std::string line = ReadLine();
    if (line.empty()) return;
    // The status byte is cut off before the text is raised.
    if (line[0] == 1 || line[0] == 2) {
      const std::string text = DropLineEnd(line).substr(1);
      RaiseError("%s", text.c_str());
    }
  }
}

void TSSHFiler::SendError() {
  try {
    Send("\x01\n", 2);
  } catch (const TException&) {
    // The command has ended already; the error raised next says why.
  }
}

// The first line must be an absolute path. Drain runs before EndCommand, so a line starting with
// byte 1 or 2 is raised.
void TSSHFiler::Open() {
  RunCommand("pwd\n");
  const std::string line = ReadLine();
  Drain();
  EndCommand();
  if (line.empty() || line[0] != '/') RAISE_MSG(SSHFILER_ERROR_FETCHSTARTUPDIR, line.c_str());
  currentDirectory = DropLineEnd(line);
}

// An empty path just returns the current directory. A trailing slash is dropped, and ".." is
// worked out here: "/a/b" gives "/a", and "/a" gives "/".
std::string TSSHFiler::ChangeDirectory(const std::string& path) {
  if (path.empty()) return currentDirectory;
  std::string target;
  if (path == "/") {
    target = "/";
  } else {
    std::string p = path;
    if (p.back() == '/') p.pop_back();
    if (p == "..") {
      const size_t slash = currentDirectory.find_last_of('/');
      target = slash == std::string::npos || slash == 0 ? "/" : currentDirectory.substr(0, slash);
    } else {
      target = Join(p);
    }
  }
  // When IsCached holds for the target, no command runs.
  if (IsCached(target)) {
    currentDirectory = target;
    return currentDirectory;
  }
  // Quoted twice: the inner quotes keep the path one word for "sh -c", and the outer ones keep the
  // whole script one word for the login shell.
  RunCommand("sh -c " + QuoteForShell("cd " + QuoteForShell(target) + " ; pwd") + "\n");
  const std::string line = DropLineEnd(ReadLine());
  Drain();
  EndCommand();
  // An answer that is not an absolute path is raised as the host's complaint; otherwise the host's
  // pwd output becomes the current directory.
  if (line.empty() || line[0] != '/') RaiseError("%s", line.c_str());
  currentDirectory = line;
  return currentDirectory;
}

void TSSHFiler::ListEntries(TFileList& out, const std::string& command, const std::string& directory, bool single) {
  RunCommand(command);
  std::string complaint;
  // What the answer costs in memory: a host whose "ls" never ends is
  // stopped here, not by the machine running out of memory.
  size_t listed = 0;
  for (;;) {
    const std::string line = ReadLine();
    if (line.empty()) break;
    listed += line.size();
    if (listed > kMaxListingBytes) RAISE_MSG(SSHFILER_ERROR_LISTING, directory.c_str(), kMaxListingBytes >> 20);
    if (!IsListingLine(line)) {
      // "total" lines are skipped. Other lines that are not listings gather into the complaint,
      // which stops growing once it passes about 1 KiB.
      if (line.compare(0, 6, "total ") != 0 && complaint.size() < 1024) complaint += DropLineEnd(line) + " ";
      continue;
    }
    TFileEntry entry = ParseListingLine(line, directory);
    // Names are escaped, so " -> " only ever separates a link from its target.
    const size_t arrow = entry.link ? entry.name.find(" -> ") : std::string::npos;
    // Name and link target are split before decoding, then each is decoded on its own.
    const std::string name = DecodeLsEscapes(entry.name.substr(0, arrow));
    if (arrow != std::string::npos) entry.name = name + " -> " + DecodeLsEscapes(entry.name.substr(arrow + 4));
    else entry.name = name;
    // "ls -ld" names the path it was given; "ls -A" only names within the
    // directory, and a host that says otherwise is not followed.
    if (!single && !IsPlainName(name)) {
      if (name != "." && name != ".." && callback != nullptr) callback->OnRefusedName(name);
      continue;
    }
    listed += sizeof(TFileEntry) + directory.size();
    out.push_back(entry);
  }
  EndCommand();
  // A directory that cannot be entered must not list another one.
  if (exitStatus > 0 && out.empty())
    RAISE_MSG(SSHFILER_ERROR_LIST, directory.c_str(), complaint.c_str());
}

// LC_TIME=C gives dates a fixed form for ParseListingLine. The "&&" keeps ls from listing another
// directory when cd fails.
void TSSHFiler::ListRemote(TFileList& out, const std::string& path) {
  ListEntries(out,
              "sh -c " + QuoteForShell("cd " + QuoteForShell(path) + " && LC_TIME=C && export LC_TIME && ls -Alb") +
                  "\n",
              path, false);
  for (TFileEntry& entry : out) {
    if (!entry.link) continue;
    const size_t arrow = entry.name.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string name = entry.name.substr(0, arrow);
    std::string target = entry.name.substr(arrow + 4);
    // A relative target is joined to the listed path: "x" under "/srv" becomes "/srv/x", and under
    // "/" becomes "/x".
    if (target.empty() || target[0] != '/') target = (path == "/" ? "" : path) + "/" + target;
    TFileList one;
    try {
      ListEntries(one,
                  "sh -c " + QuoteForShell("LC_TIME=C ; export LC_TIME ; ls -ldb " + QuoteForShell(target)) +
                      "\n",
                  target, true);
    } catch (const TException&) {
      one.clear();  // a dangling link keeps its "link -> target" name
    }
    if (one.empty()) continue;
    entry.name = name;
    // The attributes and size of the entry the link leads to replace the link's own, and the name
    // loses its " -> target" part.
    entry.attributes = one[0].attributes;
    entry.size = one[0].size;
  }
}

// Only a regular local file is sent. From FdCloser on, the descriptor is closed on every way out.
void TSSHFiler::Put(const std::string& localFile, const std::string& remoteName, uint32_t mode) {
  const int fd = ::open(localFile.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    RAISE_MSG(SSHFILER_ERROR_OPEN_FILE, localFile.c_str());
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (callback != nullptr) callback->OnStart(size);

  // The sink writes to the target itself, or into it when it is a
  // directory; the header names the file without a directory, which is
  // all a sink accepts.
  const std::string target = remoteName.empty() ? currentDirectory : Join(remoteName);
  // With an empty remote name, the file goes into the current directory under its local base name.
  const std::string name = remoteName.empty() ? BaseName(localFile) : BaseName(target);
  // Speaks the scp sink protocol. A T line carries the modification and access times, and a C line
  // the permission bits, size and name. The data and a zero byte follow, and each step waits for a
  // status byte.
  RunCommand("scp -r -p -t " + QuoteForShell(target));
  try {
    ReadStatus(target);
    const std::string times = FormatText("T%lld 0 %lld 0\n", static_cast<long long>(st.st_mtime),
                                         static_cast<long long>(st.st_atime));
    Send(times.data(), times.size());
    ReadStatus(target);
    const std::string header =
        FormatText("C0%o %llu %s\n", mode & 07777, static_cast<unsigned long long>(size), (name).c_str());
    Send(header.data(), header.size());
    ReadStatus(target);

    SendFileData(fd, size, localFile);
    Send("", 1);
    ReadStatus(target);
  } catch (const TException&) {
    EndCommand();
    Invalidate(ParentOf(target));
    throw;
  }
  EndCommand();
  InvalidateCurrent();
  Invalidate(ParentOf(target));
  Invalidate(target);
}

// Reads in blocks of kBlockSize and retries reads cut short by EINTR. Before each send it waits
// until the command's queue falls below kSendQueueLimit, which bounds the memory held. Example: a
// 600 KiB file goes as 256, 256 and 88 KiB.
void TSSHFiler::SendFileData(int fd, uint64_t size, const std::string& path) {
  std::vector<char> block(kBlockSize);
  uint64_t sent = 0;
  while (sent < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - sent));
    ssize_t n;
    do {
      n = ::read(fd, block.data(), want);
    } while (n < 0 && errno == EINTR);
    // The sink waits for the bytes announced: a file cut short ends the stream.
    if (n <= 0) RAISE_MSG(SSHFILER_ERROR_READ_FILE, path.c_str());
    command->WaitForQueueBelow(kSendQueueLimit);
    Send(block.data(), static_cast<size_t>(n));
    sent += static_cast<uint64_t>(n);
    if (callback != nullptr) callback->OnProgress(sent);
  }
}

// Any output line counts as a complaint but is raised only when report is set. The cached listings
// are dropped either way.
void TSSHFiler::RunChange(const std::string& verb, const std::string& path, bool report) {
  const std::string full = Join(path);
  RunCommand(verb + " " + QuoteForShell(full) + "\n");
  // Such commands say nothing unless they fail.
  const std::string line = ReadLine();
  Drain();
  EndCommand();
  InvalidateCurrent();
  Invalidate(ParentOf(full));
  if (!line.empty() && report) {
    const std::string text = DropLineEnd(line);
    RaiseError("%s", text.c_str());
  }
}

void TSSHFiler::MakeDirectory(const std::string& path, bool report) { RunChange("mkdir", path, report); }

// An empty name is ignored, because Join would turn it into the current directory.
void TSSHFiler::Remove(const std::string& name) {
  if (!name.empty()) RunChange("rm -rf", name, true);
}

// Only the permission bits go out, written in octal.
void TSSHFiler::Chmod(const std::string& name, uint32_t mode) {
  RunChange(FormatText("chmod %o", mode & 07777), name, true);
}

}  // namespace talvine
