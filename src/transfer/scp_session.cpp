#include "transfer/scp_session.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "config/global_config.h"
#include "foundation/catalogue.h"
#include "foundation/messages.h"
#include "link/session_log.h"
#include "ssh/ssh1_connection.h"
#include "ssh/ssh2_connection.h"
#include "transfer/peer_text.h"
#include "transfer/scp_progress.h"
#include "transfer/sftp_filer.h"
#include "transfer/ssh_filer.h"
#include "transfer/terminal_prompt.h"
#include "transfer/wildcard.h"
#include "transport/socks5_connection.h"

namespace talvine {

namespace {

// Remote trees deeper than this are links that lead back into themselves.
constexpr int kMaxDepth = 64;

// The local file a download is writing, for Ctrl+C to remove: a file cut
// short must not look complete. Only the signal handler reads it.
char partialPath[4096];
volatile sig_atomic_t partialSet = 0;

struct TPartialFile {
  explicit TPartialFile(const std::string& path) {
    if (path.size() >= sizeof partialPath) return;
    std::memcpy(partialPath, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the path is whole before the flag
    partialSet = 1;
  }
  ~TPartialFile() { partialSet = 0; }
};

struct TScpOptions {
  bool recursive = false;
  bool ssh2 = false;
  bool sftp = false;
  int port = 22;
  std::string password;
  std::string listAddress;
  bool list = false;
  std::vector<std::string> paths;
};

struct TRemoteAddress {
  std::string user, host, path, directory, name;
};

void PrintHelp() {
  for (int i = 1; i <= 13; ++i) {
    if (i == 7 || i == 8 || i == 10) continue;
    std::printf("%s\n", HelpText(FormatText("SCP_HELP_%02d", i).c_str()));
  }
  std::fflush(stdout);
}

std::string Absolute(const std::string& path, const std::string& base) {
  if (!path.empty() && path[0] == '/') return path;
  return base + "/" + path;
}

bool CanOpenLocal(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool IsRemote(const std::string& path, const std::string& base) {
  return path.find('@') != std::string::npos && !CanOpenLocal(Absolute(path, base));
}

bool IsLocalDirectory(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasWildcard(const std::string& mask) { return mask.find_first_of("*?[\\") != std::string::npos; }

// Windows' "*.*" means every name.
bool MaskMatches(const std::string& mask, const std::string& name) {
  if (mask.empty() || mask == "*.*") return true;
  return WildcardMatch(mask, name);
}

TRemoteAddress ParseRemoteAddress(const std::string& address) {
  // Words between "@" and ":" separators, as the section names and the
  // user@host:path form need them.
  std::vector<std::string> words;
  std::string word;
  const std::string text = "__DUMMY__" + address + "__DUMMY__";
  for (char c : text) {
    if (c == '@' || c == ':') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (words.size() < 2) RaiseError("TScpSession::PrepareHostConfig. Bad remote address. |%s|", address.c_str());
  TRemoteAddress result;
  result.user = words[0].substr(9);
  if (words.size() == 3) {
    result.host = words[1];
    result.path = words[2].substr(0, words[2].size() - 9);
    const size_t slash = result.path.find_last_of("/\\");
    result.directory = slash == std::string::npos ? std::string() : result.path.substr(0, slash + 1);
    result.name = slash == std::string::npos ? result.path : result.path.substr(slash + 1);
  } else {
    result.host = words[1].substr(0, words[1].size() - 9);
    result.directory = "./";
  }
  return result;
}

class TScpSession {
 public:
  TScpSession(const TScpOptions& options, const std::string& base)
      : options(options), base(base), progress(isatty(STDOUT_FILENO) != 0) {}

  int Run();
  // The error goes into the log of a connection that was made, then the footer.
  void LogFailure(const std::string& text);

 private:
  void Connect(const std::string& address);
  // The remote directory of the address as an absolute path.
  std::string RemoteDirectory() const;
  void Download(const std::string& local, const std::string& remote, bool top, int depth);
  void UploadItem(const std::string& local, const std::string& remote, const std::string& mask);
  void CopyOne(const std::string& name, const std::function<void()>& copy);

  TScpOptions options;
  std::string base;
  TScpProgress progress;
  TRemoteAddress address;
  THostConfig host;
  TTerminalStringReader terminal;
  std::unique_ptr<TSSHConnection> connection;
  std::unique_ptr<TFiler> filer;
  std::string mask;
  bool logging = false;
};

// The log keeps one line per entry: "\r" dropped, "\n" made a blank.
std::string LogLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

void TScpSession::LogFailure(const std::string& text) {
  if (!logging) return;
  LogPrintf(host, "%s\n", LogLine(text).c_str());
  WriteLogFooter(host);
}

void TScpSession::Connect(const std::string& text) {
  address = ParseRemoteAddress(text);
  THostConfig* section = GlobalConfig().FindHost(address.host);
  if (section != nullptr) {
    host = *section;
    if (host.Protocol() != kProtocolSsh && host.Protocol() != kProtocolSsh2)
      RaiseError("TScpSession::PrepareHostConfig. Only ssh-based protocols can be used for scp/sftp.");
  } else {
    host = GlobalConfig().DefaultHost();
    host.SetOption("ADDRESS", std::string(options.ssh2 ? "ssh2:" : "ssh:") + address.user + "@" + address.host +
                                  ":" + std::to_string(options.port));
    if (!options.password.empty()) host.SetPassword(options.password);
  }
  const bool ssh1 = host.Protocol() == kProtocolSsh;
  // SSH1 has no SFTP.
  if (ssh1 && options.sftp) RAISE_MSG(SSHFILER_ERROR_SSH1);
  if (ssh1)
    connection = std::make_unique<TSSH1Connection>(&host, 0);
  else
    connection = std::make_unique<TSSH2Connection>(&host, 0);
  LeadThroughProxy(*connection, host, 0);
  // Without a terminal a question fails the login instead of waiting.
  const bool canAsk = TTerminalStringReader::Available();
  if (canAsk) connection->promptReader = &terminal;
  if (ssh1) terminal.KeepAnswers();
  connection->Connect();
  terminal.ReuseAnswers();
  const std::string version = connection->GetServerVersion();
  // OpenSSH servers have a remote scp; others may well not, but speak SFTP.
  const bool sftp = !ssh1 && (options.sftp || version.find("OpenSSH") == std::string::npos);
  if (sftp)
    filer = std::make_unique<TSFTPFiler>(host, &progress);
  else
    filer = std::make_unique<TSSHFiler>(host, &progress);
  if (canAsk) filer->SetStringReader(&terminal);
  // An SSH1 login carries one command only: this one has checked the host
  // and the password, and the filer logs in afresh for every command.
  if (ssh1)
    connection->Close();
  else
    filer->SetConnection(connection.get());
  filer->Open();
  WriteLogHeader(host, {version, sftp ? "sftp" : "scp", std::string()});
  logging = true;
}

std::string TScpSession::RemoteDirectory() const {
  std::string dir = address.directory;
  const std::string current = filer->GetCurrentDirectory();
  if (dir.empty() || dir == "./") return current;
  if (dir[0] != '/') dir = (current == "/" ? "" : current) + "/" + dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

void TScpSession::CopyOne(const std::string& name, const std::function<void()>& copy) {
  progress.BeginFile(name);
  copy();
  const std::string line = progress.FinishFile();
  if (logging) LogPrintf(host, "%s\n", LogLine(line).c_str());
}

void TScpSession::Download(const std::string& local, const std::string& remote, bool top, int depth) {
  if (depth > kMaxDepth) RAISE_MSG(SSHFILER_ERROR_LIST, remote.c_str(), "too deep");
  TFileList list;
  filer->List(list, remote);
  bool matched = false;
  const bool localIsDirectory = IsLocalDirectory(local);
  for (const TFileEntry& entry : list) {
    if (!MaskMatches(mask, entry.name)) continue;
    matched = true;
    const std::string remoteChild = (remote == "/" ? "" : remote) + "/" + entry.name;
    // One named file may be given a new name: the target is then that file.
    const bool rename = top && !localIsDirectory && !entry.IsDirectory() && !HasWildcard(mask);
    const std::string localChild = rename ? local : local + "/" + entry.name;
    if (entry.IsDirectory()) {
      ::mkdir(localChild.c_str(), 0777);
      if (!options.recursive) continue;
      const std::string saved = mask;
      if (mask == entry.name) mask.clear();
      Download(localChild, remoteChild, false, depth + 1);
      mask = saved;
      continue;
    }
    CopyOne(entry.name, [&] {
      TPartialFile partial(localChild);
      filer->Get(remoteChild, localChild);
    });
  }
  if (top && !matched && !mask.empty() && !HasWildcard(mask))
    RAISE_MSG(SCP_ERROR_NO_MATCH, ((remote == "/" ? "" : remote) + "/" + mask).c_str());
}

void TScpSession::UploadItem(const std::string& local, const std::string& remote, const std::string& localMask) {
  if (!IsLocalDirectory(local)) {
    const size_t slash = local.find_last_of('/');
    const std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
    CopyOne(name, [&] { filer->Put(local, (remote == "/" ? "" : remote) + "/" + name, 0644); });
    return;
  }
  DIR* dir = ::opendir(local.c_str());
  if (dir == nullptr) RAISE_MSG(SSHFILER_ERROR_OPEN_FILE, local.c_str());
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != ".." && MaskMatches(localMask, name)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string prefix = local;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  for (const std::string& name : names) {
    const std::string full = prefix + "/" + name;
    if (IsLocalDirectory(full)) {
      if (!options.recursive) continue;
      const std::string child = (remote == "/" ? "" : remote) + "/" + name;
      filer->MakeDirectory(child, false);
      UploadItem(full, child, localMask);
    } else {
      UploadItem(full, remote, localMask);
    }
  }
}

int TScpSession::Run() {
  if (options.list) {
    if (!IsRemote(options.listAddress, base))
      RaiseError("TScpSession::Run. Remote address expected, but |%s| found.", options.listAddress.c_str());
    Connect(options.listAddress);
    TFileList list;
    filer->List(list, RemoteDirectory());
    for (const TFileEntry& entry : list)
      if (MaskMatches(address.name, entry.name)) std::printf("%s\n", PrintableText(entry.name).c_str());
    std::fflush(stdout);
    return progress.NamesRefused() ? 1 : 0;
  }
  const std::string& source = options.paths[0];
  const std::string& target = options.paths[1];
  const bool sourceRemote = IsRemote(source, base);
  const bool targetRemote = IsRemote(target, base);
  if (sourceRemote == targetRemote)
    RaiseError("TScpSession::Run. Local to local and remote to remote does not supported.");
  progress.PrintHead();
  if (sourceRemote) {
    Connect(source);
    mask = address.name;
    Download(Absolute(target, base), RemoteDirectory(), true, 0);
  } else {
    Connect(target);
    std::string remote = RemoteDirectory();
    if (!address.name.empty()) remote = (remote == "/" ? "" : remote) + "/" + address.name;
    const std::string local = Absolute(source, base);
    if (IsLocalDirectory(local)) {
      UploadItem(local, remote, "*.*");
    } else if (CanOpenLocal(local)) {
      UploadItem(local, remote, std::string());
    } else {
      const size_t slash = local.find_last_of('/');
      const std::string localMask = local.substr(slash + 1);
      // A named file that is not there is an error, not an empty copy.
      if (!localMask.empty() && !HasWildcard(localMask)) RAISE_MSG(SCP_ERROR_NO_LOCAL_MATCH, local.c_str());
      UploadItem(local.substr(0, slash + 1), remote, localMask.empty() ? "*.*" : localMask);
    }
  }
  const std::string summary = progress.Summary();
  std::printf("\n%s", summary.c_str());
  std::fflush(stdout);
  if (logging) {
    LogPrintf(host, "%s", summary.c_str());
    WriteLogFooter(host);
  }
  // A listing that named a path instead of a file was not copied whole.
  return progress.NamesRefused() ? 1 : 0;
}

void OnInterrupt(int) {
  if (partialSet) ::unlink(partialPath);
  RestoreTerminalModes();
  _exit(130);
}

}  // namespace

int RunScpCommand(const std::vector<std::string>& args, const std::string& startDirectory) {
  TScpOptions options;
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty()) continue;
    if (a[0] != '-') break;
    if (a == "-r") {
      options.recursive = true;
    } else if (a == "-2") {
      options.ssh2 = true;
    } else if (a == "-sftp") {
      options.sftp = true;
    } else if (a == "-P" && i + 1 < args.size()) {
      options.port = std::atoi(args[++i].c_str());
    } else if (a == "-pw" && i + 1 < args.size()) {
      options.password = args[++i];
    } else if (a == "-ls") {
      if (i + 1 >= args.size()) {
        PrintHelp();
        return 1;
      }
      options.list = true;
      options.listAddress = args[++i];
    }
  }
  for (; i < args.size(); ++i)
    if (!args[i].empty()) options.paths.push_back(args[i]);
  if (!options.list && options.paths.size() != 2) {
    std::printf("TScpSession::Run. Two arguments required after all options.\r\n");
    PrintHelp();
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  TScpSession session(options, startDirectory);
  try {
    return session.Run();
  } catch (const TException& e) {
    session.LogFailure(e.text);
    std::fflush(stdout);
    std::fprintf(stderr, "\n%s\n", PrintableLines(e.text).c_str());
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace talvine
