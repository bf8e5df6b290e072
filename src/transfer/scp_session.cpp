#include "transfer/scp_session.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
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
#include "platform/home.h"
#include "transfer/peer_text.h"
#include "transfer/remote_address.h"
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

// `path` is being written; an empty path: no file is.
void MarkPartial(const std::string& path) {
  partialSet = 0;
  if (path.empty() || path.size() >= sizeof partialPath) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(partialPath, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the path is whole before the flag
  partialSet = 1;
}

struct TScpOptions {
  bool recursive = false;
  int version = 0;  // 1 or 2 when forced, 0 when the server decides
  bool sftp = false;
  int port = 22;
  std::string password;
  std::string listAddress;
  bool list = false;
  std::vector<std::string> paths;
};

void PrintHelp() {
  for (int i = 1; i <= 15; ++i) {
    if (i == 7 || i == 8 || i == 10) continue;
    std::printf("%s\n", HelpText(FormatText("SCP_HELP_%02d", i).c_str()));
  }
  std::fflush(stdout);
}

// A local path as typed: "~/" is the user's home, a relative one starts
// where the program was started.
std::string LocalPath(const std::string& path, const std::string& base) {
  const std::string expanded = ExpandUserHome(path);
  if (!expanded.empty() && expanded[0] == '/') return expanded;
  return base + "/" + expanded;
}

bool CanOpenLocal(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// A file of that name here is local, whatever its name looks like.
bool IsRemote(const std::string& path, const std::string& base) {
  return LooksRemote(path) && !CanOpenLocal(LocalPath(path, base));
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

std::string Child(const std::string& directory, const std::string& name) {
  return (directory == "/" ? std::string() : directory) + "/" + name;
}

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LocalUserName() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
  const char* name = std::getenv("USER");
  return name != nullptr ? name : "";
}

// The error a connection raises when the server speaks the other version.
bool IsVersionMismatch(const TException& e, int spoken, int used) {
  return e.text == FORMAT_MSG(SSH_EXV_VERSION, spoken, used);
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
  // The address of a host without a section.
  void SetAddress(bool ssh1);
  // Connects by `ssh1` or SSH2; the connection is kept on success.
  void Login(bool ssh1);
  // The remote directory of the address as an absolute path.
  std::string RemoteDirectory() const;
  void Download(const std::string& target);
  void Upload(const std::string& source);
  // The SFTP filer's copies, one item at a time, placed as scp places them.
  void DownloadItem(const std::string& remote, const TFileEntry& entry, const std::string& local, int depth);
  void UploadItem(const std::string& local, const std::string& remote, int depth);
  void CopyOne(const std::string& name, const std::string& localPath, const std::function<void()>& copy);

  TScpOptions options;
  std::string base;
  TScpProgress progress;
  TRemoteAddress address;
  THostConfig host;
  TTerminalStringReader terminal;
  std::unique_ptr<TSSHConnection> connection;
  std::unique_ptr<TFiler> filer;
  TSSHFiler* shellFiler = nullptr;  // `filer`, when it runs the host's scp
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

void TScpSession::Login(bool ssh1) {
  if (ssh1)
    connection = std::make_unique<TSSH1Connection>(&host, 0);
  else
    connection = std::make_unique<TSSH2Connection>(&host, 0);
  LeadThroughProxy(*connection, host, 0);
  // Without a terminal a question fails the login instead of waiting.
  if (TTerminalStringReader::Available()) connection->promptReader = &terminal;
  if (ssh1) terminal.KeepAnswers();
  connection->Connect();
  terminal.ReuseAnswers();
}

void TScpSession::SetAddress(bool ssh1) {
  const std::string user = address.user.empty() ? LocalUserName() : address.user;
  // An IPv6 literal goes in whole, past the address text's own colons.
  const bool literal = address.host.find(':') != std::string::npos;
  host.SetOption("ADDRESS", std::string(ssh1 ? "ssh:" : "ssh2:") + user + "@" +
                                (literal ? std::string("localhost") : address.host) + ":" +
                                std::to_string(options.port));
  if (literal) host.SetAddressHost(address.host);
}

void TScpSession::Connect(const std::string& text) {
  address = ParseRemoteAddress(text);
  THostConfig* section = GlobalConfig().FindHost(address.host);
  // Without a section or an option the server's version line decides.
  int version = options.version;
  if (section != nullptr) {
    host = *section;
    if (host.Protocol() != kProtocolSsh && host.Protocol() != kProtocolSsh2)
      RaiseError("TScpSession::PrepareHostConfig. Only ssh-based protocols can be used for scp/sftp.");
    if (!address.user.empty()) host.SetUser(address.user);
    version = host.Protocol() == kProtocolSsh ? 1 : 2;
  } else {
    host = GlobalConfig().DefaultHost();
    SetAddress(version == 1);
    if (!options.password.empty()) host.SetPassword(options.password);
  }
  // SSH1 has no SFTP.
  if (version == 1 && options.sftp) RAISE_MSG(SSHFILER_ERROR_SSH1);
  try {
    Login(version == 1);
  } catch (const TException& e) {
    const int used = version == 1 ? 1 : 2;
    const int other = 3 - used;
    // A section says which version it wants: its own error stands.
    if (!IsVersionMismatch(e, other, used) || section != nullptr) throw;
    // The server has said which version it speaks: a forced one that it
    // does not speak is named with the option that fits.
    if (version != 0) RAISE_MSG(SCP_ERROR_VERSION, other, other, used);
    if (options.sftp) RAISE_MSG(SSHFILER_ERROR_SSH1);
    SetAddress(true);
    version = 1;
    Login(true);
  }
  const bool ssh1 = version == 1;
  const std::string serverVersion = connection->GetServerVersion();
  // OpenSSH servers have a remote scp; others may well not, but speak SFTP.
  const bool sftp = !ssh1 && (options.sftp || serverVersion.find("OpenSSH") == std::string::npos);
  if (sftp) {
    filer = std::make_unique<TSFTPFiler>(host, &progress);
  } else {
    auto shell = std::make_unique<TSSHFiler>(host, &progress);
    shellFiler = shell.get();
    filer = std::move(shell);
  }
  if (TTerminalStringReader::Available()) filer->SetStringReader(&terminal);
  // An SSH1 login carries one command only: this one has checked the host
  // and the password, and the filer logs in afresh for every command.
  if (ssh1)
    connection->Close();
  else
    filer->SetConnection(connection.get());
  filer->Open();
  WriteLogHeader(host, {serverVersion, sftp ? "sftp" : "scp", std::string()});
  logging = true;
}

std::string TScpSession::RemoteDirectory() const {
  std::string dir = address.directory;
  const std::string current = filer->GetCurrentDirectory();
  if (dir.empty() || dir == "./") return current;
  if (dir[0] != '/') dir = Child(current, dir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

void TScpSession::CopyOne(const std::string& name, const std::string& localPath,
                          const std::function<void()>& copy) {
  progress.OnBeginFile(name, localPath);
  copy();
  progress.OnEndFile();
}

void TScpSession::Download(const std::string& target) {
  const std::string directory = RemoteDirectory();
  const std::string& mask = address.name;
  std::vector<std::string> sources;
  TFileList matched;
  if (!mask.empty()) {
    // The names come from a checked listing: a mask picks among them, a
    // name must be one of them.
    TFileList list;
    filer->List(list, directory);
    for (const TFileEntry& entry : list) {
      if (HasWildcard(mask) ? !MaskMatches(mask, entry.name) : entry.name != mask) continue;
      sources.push_back(Child(directory, entry.name));
      matched.push_back(entry);
    }
    if (sources.empty()) RAISE_MSG(SCP_ERROR_NO_MATCH, Child(directory, mask).c_str());
  } else {
    sources.push_back(directory);
  }
  const bool targetIsDirectory = IsLocalDirectory(target);
  if (sources.size() > 1 && !targetIsDirectory) RAISE_MSG(SCP_ERROR_NOT_DIRECTORY, target.c_str());
  if (shellFiler != nullptr) {
    shellFiler->ReceiveTree(sources, target, options.recursive);
    return;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    TFileEntry entry;
    if (i < matched.size()) {
      entry = matched[i];
    } else if (!filer->Lookup(sources[i], entry)) {
      RAISE_MSG(SCP_ERROR_NO_MATCH, sources[i].c_str());
    }
    DownloadItem(sources[i], entry, targetIsDirectory ? Child(target, BaseName(sources[i])) : target, 0);
  }
}

void TScpSession::DownloadItem(const std::string& remote, const TFileEntry& entry, const std::string& local,
                               int depth) {
  if (!entry.IsDirectory()) {
    CopyOne(entry.name, local, [&] { filer->Get(remote, local); });
    return;
  }
  if (!options.recursive) return progress.OnError(FORMAT_MSG(SCP_ERROR_NOT_REGULAR, remote.c_str()));
  if (depth > kMaxDepth) RAISE_MSG(SSHFILER_ERROR_LIST, remote.c_str(), "too deep");
  struct stat st {};
  if (::stat(local.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return progress.OnError(FORMAT_MSG(SCP_ERROR_NOT_DIRECTORY, local.c_str()));
  if (::mkdir(local.c_str(), 0777) != 0 && errno != EEXIST)
    return progress.OnError(FORMAT_MSG(SCP_ERROR_SYSTEM, local.c_str(), std::strerror(errno)));
  TFileList list;
  filer->List(list, remote);
  // The files of a directory together, so that a filer may keep several
  // on their way at once; then its directories.
  std::vector<TFileCopy> files;
  for (const TFileEntry& child : list)
    if (!child.IsDirectory()) files.push_back({Child(remote, child.name), Child(local, child.name), child.name, child.size});
  filer->GetFiles(files);
  for (const TFileEntry& child : list)
    if (child.IsDirectory()) DownloadItem(Child(remote, child.name), child, Child(local, child.name), depth + 1);
}

void TScpSession::Upload(const std::string& source) {
  std::string remote = RemoteDirectory();
  if (!address.name.empty()) remote = Child(remote, address.name);
  std::vector<std::string> sources;
  const size_t slash = source.find_last_of('/');
  const std::string localMask = source.substr(slash + 1);
  if (HasWildcard(localMask) && !CanOpenLocal(source)) {
    const std::string directory = source.substr(0, slash + 1);
    DIR* dir = ::opendir(directory.c_str());
    if (dir != nullptr) {
      while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name != "." && name != ".." && MaskMatches(localMask, name)) sources.push_back(directory + name);
      }
      ::closedir(dir);
    }
    std::sort(sources.begin(), sources.end());
  } else {
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) sources.push_back(source);
  }
  // A named file that is not there is an error, not an empty copy.
  if (sources.empty()) RAISE_MSG(SCP_ERROR_NO_LOCAL_MATCH, source.c_str());
  if (shellFiler != nullptr) {
    shellFiler->SendTree(sources, remote, options.recursive);
    return;
  }
  TFileEntry entry;
  const bool targetIsDirectory = filer->Lookup(remote, entry) && entry.IsDirectory();
  if (sources.size() > 1 && !targetIsDirectory) RAISE_MSG(SCP_ERROR_NOT_DIRECTORY, remote.c_str());
  for (const std::string& item : sources)
    UploadItem(item, targetIsDirectory ? Child(remote, BaseName(item)) : remote, 0);
}

void TScpSession::UploadItem(const std::string& local, const std::string& remote, int depth) {
  struct stat st {};
  if (::stat(local.c_str(), &st) != 0)
    return progress.OnError(FORMAT_MSG(SCP_ERROR_SYSTEM, local.c_str(), std::strerror(errno)));
  if (S_ISREG(st.st_mode)) {
    CopyOne(BaseName(local), std::string(), [&] { filer->Put(local, remote, st.st_mode & 0777); });
    return;
  }
  if (!S_ISDIR(st.st_mode) || !options.recursive)
    return progress.OnError(FORMAT_MSG(SCP_ERROR_NOT_REGULAR, local.c_str()));
  if (depth > kMaxDepth) RAISE_MSG(SSHFILER_ERROR_LIST, local.c_str(), "too deep");
  TFileEntry entry;
  if (filer->Lookup(remote, entry)) {
    if (!entry.IsDirectory()) return progress.OnError(FORMAT_MSG(SCP_ERROR_NOT_DIRECTORY, remote.c_str()));
  } else {
    filer->MakeDirectory(remote, true);
  }
  DIR* dir = ::opendir(local.c_str());
  if (dir == nullptr) return progress.OnError(FORMAT_MSG(SCP_ERROR_SYSTEM, local.c_str(), std::strerror(errno)));
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) UploadItem(Child(local, name), Child(remote, name), depth + 1);
}

int TScpSession::Run() {
  progress.onFileLine = [this](const std::string& line) {
    if (logging) LogPrintf(host, "%s\n", LogLine(line).c_str());
  };
  progress.onLocalFile = MarkPartial;
  if (options.list) {
    if (!LooksRemote(options.listAddress) && options.listAddress.find('@') == std::string::npos)
      RaiseError("TScpSession::Run. Remote address expected, but |%s| found.", options.listAddress.c_str());
    Connect(options.listAddress);
    TFileList list;
    filer->List(list, RemoteDirectory());
    for (const TFileEntry& entry : list)
      if (MaskMatches(address.name, entry.name)) std::printf("%s\n", PrintableText(entry.name).c_str());
    std::fflush(stdout);
    return progress.Incomplete() ? 1 : 0;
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
    Download(LocalPath(target, base));
  } else {
    Connect(target);
    Upload(LocalPath(source, base));
  }
  const std::string summary = progress.Summary();
  std::printf("\n%s", summary.c_str());
  std::fflush(stdout);
  if (logging) {
    LogPrintf(host, "%s", summary.c_str());
    WriteLogFooter(host);
  }
  // Something was left out: the copy is not complete.
  return progress.Incomplete() ? 1 : 0;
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
    } else if (a == "-1") {
      options.version = 1;
    } else if (a == "-2") {
      options.version = 2;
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
