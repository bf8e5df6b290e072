// The shell filer's copies in one stream of the scp protocol: the host's
// scp sends ("-f") or receives ("-t") every file and directory of a copy,
// so that a tree costs one remote command, not one per file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/messages.h"
#include "ssh/remote_command.h"
#include "transfer/scp_record.h"
#include "transfer/shell_quote.h"
#include "transfer/ssh_filer.h"

namespace talvine {

namespace {

// True only when stat succeeds and reports a directory; a missing path counts as no directory, so
// the item is written as the target itself.
bool IsLocalDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Joins with a single slash, so a child of "/" is "/name", not "//name"; a directory ending in "/"
// would get a doubled slash, which is why SourceItem trims trailing slashes first.
std::string LocalChild(const std::string& directory, const std::string& name) {
  return (directory == "/" ? std::string() : directory) + "/" + name;
}

// Reads errno at call time, so it must be called straight after the failing system call.
std::string SystemError(const std::string& path) { return FORMAT_MSG(SCP_ERROR_SYSTEM, path.c_str(), std::strerror(errno)); }

}  // namespace

// Decides once, from the local disk, whether the received items land inside target or become
// target.
void TSSHFiler::ReceiveTree(const std::vector<std::string>& sources, const std::string& target, bool recursive) {
  Receive(sources, target, IsLocalDirectory(target), recursive);
}

void TSSHFiler::Get(const std::string& remoteName, const std::string& localFile) {
  Receive({remoteName}, localFile, false, false);
}

// Builds one "scp -f" naming every source and records each base name, so the top level of the
// stream may only create what was asked for.
void TSSHFiler::Receive(const std::vector<std::string>& sources, const std::string& target, bool targetIsDirectory,
                        bool recursive) {
  std::string text = recursive ? "scp -r -f" : "scp -f";
  std::vector<std::string> asked;
  for (const std::string& source : sources) {
    const std::string remote = Join(source);
    text += " " + QuoteForShell(remote);
    asked.push_back(ScpBaseName(remote));
  }
  RunCommand(text);
  try {
    // This first NUL tells the remote scp the sink is ready; until then the source sends nothing.
    Send("", 1);
    SinkLevel(target, targetIsDirectory, recursive, &asked, 0);
  } catch (const TException&) {
    SendError();
    EndCommand();
    throw;
  }
  EndCommand();
}

// Reports a local failure for one item to the callback and to the source as a 0x01 record, so the
// source skips that item; newlines become spaces because the record ends at the first line feed.
void TSSHFiler::RefuseItem(const std::string& text) {
  if (callback != nullptr) callback->OnError(text);
  std::string line = "\x01" + text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  line += '\n';
  Send(line.data(), line.size());
}

// Reads records until its level ends. asked is non-null only at the top level, where each record
// must match and use up one requested name: asking for "a" twice lets "a" arrive twice, and a
// third arrival raises.
void TSSHFiler::SinkLevel(const std::string& target, bool targetIsDirectory, bool recursive,
                          std::vector<std::string>* asked, int depth) {
  for (;;) {
    const std::string line = ReadLine();
    // An empty read is a normal end only at depth 0; inside a directory it means the tree was cut
    // short.
    if (line.empty()) {
      if (depth > 0) RAISE_MSG(SSHFILER_ERROR_ENDED, target.c_str());
      return;
    }
    const std::string text = DropLineEnd(line);
    // An empty line gets kind '\n', which no branch accepts, so it raises GET_CHAR.
    const char kind = text.empty() ? '\n' : text[0];
    // 0x02 is a fatal error from the source and ends the whole copy.
    if (kind == 2) RaiseError("%s", text.c_str() + 1);
    if (kind == 1) {
      // The source could not send one item and goes on with the next.
      if (callback != nullptr) callback->OnError(text.substr(1));
      continue;
    }
    // "E" closes the directory opened by the matching "D"; at depth 0 it falls through and raises.
    if (kind == 'E' && text.size() == 1 && depth > 0) {
      Send("", 1);
      return;
    }
    // A time record comes before the C or D record it belongs to; it is only checked to hold two
    // numbers and is then acknowledged.
    if (kind == 'T') {
      long long modified = 0, accessed = 0;
      if (std::sscanf(text.c_str() + 1, "%lld %*d %lld %*d", &modified, &accessed) < 2)
        RAISE_MSG(SSHFILER_ERROR_GET_TIME, text.c_str());
      Send("", 1);
      continue;
    }
    // Directories are accepted only with -r; any other kind raises with its byte value.
    if (kind != 'C' && !(kind == 'D' && recursive))
      RAISE_MSG(SSHFILER_ERROR_GET_CHAR, static_cast<int>(static_cast<unsigned char>(kind)));
    TScpRecord record;
    if (!ParseScpRecord(text, record)) RAISE_MSG(SSHFILER_ERROR_GET_INFO, text.c_str());
    // One component of the directory being written, and at the top one of
    // the names asked for: nothing the stream names leads anywhere else.
    if (!IsPlainName(record.name)) RAISE_MSG(SSHFILER_ERROR_BAD_NAME, record.name.c_str());
    if (asked != nullptr) {
      const auto it = std::find(asked->begin(), asked->end(), record.name);
      if (it == asked->end()) RAISE_MSG(SSHFILER_ERROR_BAD_NAME, record.name.c_str());
      asked->erase(it);
    } else if (!IsPrintableName(record.name)) {
      // Said here once; the source only learns that it is refused.
      if (callback != nullptr) callback->OnRefusedName(record.name);
      static const char kRefusal[] = "\x01" "a name with control characters is refused\n";
      Send(kRefusal, sizeof kRefusal - 1);
      continue;
    }
    // With a directory target each item becomes a child of it; otherwise the single item takes the
    // target's own name.
    const std::string path = targetIsDirectory ? LocalChild(target, record.name) : target;
    if (record.kind == 'C') {
      SinkFile(path, record.name, record.size, record.mode);
      continue;
    }
    // Bounds the recursion, so a source sending ever deeper "D" records cannot exhaust the stack.
    if (depth >= kMaxTreeDepth) RAISE_MSG(SSHFILER_ERROR_TOO_DEEP, kMaxTreeDepth);
    struct stat st {};
    // An existing directory is reused; an existing non-directory is refused, so the source skips
    // that subtree.
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        RefuseItem(FORMAT_MSG(SCP_ERROR_NOT_DIRECTORY, path.c_str()));
        continue;
      }
    } else if (::mkdir(path.c_str(), (record.mode | 0700) & 0777) != 0) {
      // The new directory gets the record's mode with owner rwx added (D0555 asks for 0755 before
      // umask), so it can be filled; if mkdir fails the whole subtree is refused.
      RefuseItem(SystemError(path));
      continue;
    }
    // Acknowledging the D record lets the source send the directory's contents, which the
    // recursive call reads with no name list.
    Send("", 1);
    SinkLevel(path, true, recursive, nullptr, depth + 1);
  }
}

// Opens the file before acknowledging the header, so a file that cannot be opened is refused
// before any data flows. It then reads exactly size bytes and checks the source's trailing status
// byte.
void TSSHFiler::SinkFile(const std::string& path, const std::string& name, uint64_t size, uint32_t mode) {
  // Owner read and write are always added so the file can be written; C0444 gives 0644 before
  // umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (mode & 0777) | 0600);
  if (fd < 0) {
    RefuseItem(SystemError(path));
    return;
  }
  if (callback != nullptr) {
    callback->OnBeginFile(name, path);
    callback->OnStart(size);
  }
  // A copy that fails leaves no file that looks complete.
  auto fail = [&](auto raise) {
    ::close(fd);
    ::unlink(path.c_str());
    raise();
  };
  Send("", 1);
  uint64_t done = 0;
  while (done < size) {
    // Never asks for more than the bytes still due, so the status byte that follows is not taken
    // as data.
    const std::string_view block = ReadView(static_cast<size_t>(std::min<uint64_t>(kBlockSize, size - done)));
    if (block.empty()) fail([&] { RAISE_MSG(SSHFILER_ERROR_ENDED, path.c_str()); });
    size_t written = 0;
    while (written < block.size()) {
      const ssize_t n = ::write(fd, block.data() + written, block.size() - written);
      // An interrupted write is retried; a failed or zero-length write deletes the partial file
      // and raises.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail([&] { RAISE_MSG(SSHFILER_ERROR_WRITE_FILE, path.c_str()); });
      written += static_cast<size_t>(n);
    }
    done += block.size();
    if (callback != nullptr) callback->OnProgress(done);
  }
  // The source confirms the data with a NUL of its own; anything else
  // means the data was not what was announced.
  try {
    const std::string status = ReadBytes(1);
    if (status.empty()) RAISE_MSG(SSHFILER_ERROR_ENDED, path.c_str());
    if (status[0] == 1 || status[0] == 2) {
      const std::string text = DropLineEnd(ReadLine());
      RaiseError("%s", text.c_str());
    }
    if (status[0] != 0) RAISE_MSG(SSHFILER_ERROR_GET_CHAR, static_cast<int>(static_cast<unsigned char>(status[0])));
  } catch (const TException& e) {
    // The message is copied before fail closes and unlinks the file, then raised again with the
    // same text.
    const std::string text = e.text;
    fail([&] { RaiseError("%s", text.c_str()); });
  }
  // A failing close may mean the data never reached the disk, so the file is removed as in any
  // other failure.
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    RAISE_MSG(SSHFILER_ERROR_WRITE_FILE, path.c_str());
  }
  Send("", 1);
  if (callback != nullptr) callback->OnEndFile();
}

// Starts one "scp -t" at the remote target and streams every source into it. The remote side's
// first status is read before anything is sent, and the answer for the last file is read after the
// loop.
void TSSHFiler::SendTree(const std::vector<std::string>& sources, const std::string& target, bool recursive) {
  std::string text = "scp";
  if (recursive) text += " -r";
  // Several sources need a directory to land in: the sink checks it.
  if (sources.size() > 1) text += " -d";
  // An empty target means the session's current remote directory.
  const std::string remote = target.empty() ? currentDirectory : Join(target);
  RunCommand(text + " -t " + QuoteForShell(remote));
  // Starts with no pending answers, so ItemAccepted reads only this copy's replies.
  unacknowledged.clear();
  try {
    ReadStatus(remote);
    for (const std::string& source : sources) SourceItem(source, recursive);
    // The last file's answer would otherwise go unread, since no later header calls ItemAccepted.
    if (!unacknowledged.empty()) {
      const std::string last = unacknowledged.back();
      unacknowledged.pop_back();
      if (ItemAccepted(last) && callback != nullptr) callback->OnEndFile();
    }
  } catch (const TException&) {
    EndCommand();
    InvalidateAll();
    throw;
  }
  EndCommand();
  InvalidateAll();
}

// The remote side answers in the order items were sent, so pending file answers are drained first,
// oldest first, and each completed file is reported before the answer for the current item is
// read.
bool TSSHFiler::ItemAccepted(const std::string& what) {
  // The answers to files sent before come first, in their order.
  while (!unacknowledged.empty()) {
    const std::string sent = unacknowledged.front();
    unacknowledged.erase(unacknowledged.begin());
    if (ReadAnswer(sent) && callback != nullptr) callback->OnEndFile();
  }
  return ReadAnswer(what);
}

// 0 accepts; 1 refuses this item only, is reported and returns false; 2 raises; any other byte
// raises with its value.
bool TSSHFiler::ReadAnswer(const std::string& what) {
  const std::string byte = ReadBytes(1);
  if (byte.empty()) RAISE_MSG(SSHFILER_ERROR_ENDED, what.c_str());
  if (byte[0] == 0) return true;
  if (byte[0] != 1 && byte[0] != 2)
    RAISE_MSG(SSHFILER_ERROR_GET_CHAR, static_cast<int>(static_cast<unsigned char>(byte[0])));
  const std::string text = DropLineEnd(ReadLine());
  if (byte[0] == 2) RaiseError("%s", text.c_str());
  if (callback != nullptr) callback->OnError(text);
  return false;
}

// Unreadable paths, other non-regular items, directories without -r, and names holding a newline
// are reported and skipped before anything is written to the stream.
void TSSHFiler::SourceItem(const std::string& path, bool recursive) {
  const std::string name = ScpBaseName(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (callback != nullptr) callback->OnError(SystemError(path));
    return;
  }
  // A record is one line: such a name cannot be written in one.
  if (name.find('\n') != std::string::npos || (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && recursive))) {
    if (callback != nullptr) callback->OnError(FORMAT_MSG(SCP_ERROR_NOT_REGULAR, path.c_str()));
    return;
  }
  if (S_ISREG(st.st_mode)) {
    SourceFile(path, name);
    return;
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    if (callback != nullptr) callback->OnError(SystemError(path));
    return;
  }
  std::vector<std::string> names;
  // Names are gathered and the directory closed before recursing, so open handles do not pile up
  // with depth.
  while (dirent* d = ::readdir(dir)) {
    const std::string child = d->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  ::closedir(dir);
  // Sorting gives a fixed sending order whatever order readdir returns.
  std::sort(names.begin(), names.end());
  // The mode is masked to permission bits and the size is 0; a directory of mode 040755 gives
  // "D0755 0 name".
  const std::string header = FormatText("D%04o 0 %s\n", st.st_mode & 0777, name.c_str());
  Send(header.data(), header.size());
  // A refused directory is skipped whole: no children and no "E".
  if (!ItemAccepted(path)) return;
  std::string prefix = path;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  for (const std::string& child : names) SourceItem(LocalChild(prefix, child), true);
  Send("E\n", 2);
  ItemAccepted(path);
}

void TSSHFiler::SourceFile(const std::string& path, const std::string& name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    if (callback != nullptr) callback->OnError(SystemError(path));
    return;
  }
  // Closes the descriptor on every way out, including exceptions from Send or SendFileData.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string header =
      FormatText("C%04o %llu %s\n", st.st_mode & 0777, static_cast<unsigned long long>(size), name.c_str());
  Send(header.data(), header.size());
  if (!ItemAccepted(path)) return;
  if (callback != nullptr) {
    callback->OnBeginFile(name, std::string());
    callback->OnStart(size);
  }
  SendFileData(fd, size, path);
  // The sink has taken the data whatever it answers: the answer is read
  // before the next one, so that the next header is on its way meanwhile.
  Send("", 1);
  // This file's answer is read by the next ItemAccepted call or at the end of SendTree.
  unacknowledged.push_back(path);
}

}  // namespace talvine
