/*
 * Implements an SFTP client over an SSH2 session: Open either builds its own connection or reuses
 * a given SSH2 one, starts the "sftp" subsystem, asks for protocol version 3, optionally learns
 * the server's limits and resolves the starting directory. Every request goes out through
 * SendPacket/SendRequest with an id that rises by one each time, and every reply comes back
 * through ReadPacket into the shared `incoming` buffer. The single-reply helpers check id and type
 * at once, while GetFile, PutFile and GetSmallFiles keep many requests outstanding and match
 * replies to them by id. Open must run before any other call, since it sets `channel`,
 * `readLength`, `writeLength` and `currentDirectory`, which the rest reads.
 */
#include "transfer/sftp_filer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "foundation/messages.h"
#include "ssh/ssh2_connection.h"
#include "transfer/peer_text.h"
#include "transport/socks5_connection.h"

namespace talvine {

namespace {

// Reads from the channel are this large: several replies at a time.
constexpr size_t kReadChunk = 256 * 1024;

// Writes the high half first, then the low half: 0x100000002 goes as 1 then 2.
void PutUint64(SshBuffer& b, uint64_t value) {
  b.PutUint32(static_cast<uint32_t>(value >> 32));
  b.PutUint32(static_cast<uint32_t>(value));
}

// An empty server message becomes a stock text, and a non-empty one passes through PrintableText
// before it is put into an error.
std::string StatusText(const TSftpStatus& status) {
  return status.message.empty() ? std::string(MSG(SFTP_STATUS_NO_REASON)) : PrintableText(status.message);
}

// Root is special-cased so no double slash appears: ("/", "a") gives "/a" and ("/home", "a") gives
// "/home/a".
std::string JoinPath(const std::string& directory, const std::string& name) {
  return (directory == "/" ? std::string() : directory) + "/" + name;
}

// Every failure of one file's copy names the file.
template <typename Work>
void ForFile(const std::string& name, Work work) {
  // Only TException is caught and raised again with the file name; other exception types pass
  // through unchanged.
  try {
    work();
  } catch (const TException& e) {
    RAISE_MSG(SFTP_ERROR_FILE, name.c_str(), e.text.c_str());
  }
}

}  // namespace

TSFTPFiler::TSFTPFiler(const THostConfig& host, TFilerCallback* callback) : TFiler(host, callback) {}

TSFTPFiler::~TSFTPFiler() = default;

// Does nothing before Open has set `channel`.
void TSFTPFiler::Abort() {
  if (channel != nullptr) channel->Shutdown();
}

// The length field is reserved as zero and patched once the body is known; it counts the type byte
// and body but not its own four bytes, so a type byte plus an 8-byte body gives 9. The one
// `outgoing` buffer is reused, so `fill` must not send a packet itself.
void TSFTPFiler::SendPacket(uint8_t type, const std::function<void(SshBuffer&)>& fill) {
  SshBuffer& b = outgoing;
  b.Clear();
  b.PutUint32(0);
  b.PutByte(type);
  fill(b);
  PokeUint32(b.MutableData(), static_cast<uint32_t>(b.Length() - 4));
  channel->PutBuffer(b.Data(), static_cast<int>(b.Length()), false);
}

// Ids wrap at 2^32 as uint32_t; the returned id is what every reply is matched against.
uint32_t TSFTPFiler::SendRequest(uint8_t type, const std::function<void(SshBuffer&)>& fields) {
  const uint32_t id = nextId++;
  SendPacket(type, [&](SshBuffer& b) {
    b.PutUint32(id);
    fields(b);
  });
  return id;
}

// Reads at most kReadChunk more bytes each time `reader` lacks a whole packet; a read of zero or
// less ends the session with an error. The second argument to Next is true only until the VERSION
// reply, which carries no id, has been read. The type byte is returned and `packet` is left at the
// following field.
uint8_t TSFTPFiler::ReadPacket(SshBuffer& packet) {
  while (!reader.Next(packet, !versionSeen)) {
    const int got = channel->GetBuffer(reader.Space(kReadChunk), static_cast<int>(kReadChunk), false);
    if (got <= 0) RAISE_MSG(SFTP_ERROR_ENDED);
    reader.Commit(static_cast<size_t>(got));
  }
  return packet.GetByte();
}

// A STATUS reply in place of the expected type becomes an error with the server's text and code;
// any other type is a protocol error. Callers rely on this never returning.
void TSFTPFiler::RaiseUnexpected(uint8_t expected, uint8_t found, SshBuffer& payload) {
  if (found == sftp::kStatus) {
    const TSftpStatus status = ReadSftpStatus(payload);
    RAISE_MSG(SFTP_ERROR_STATUS, StatusText(status).c_str(), status.code);
  }
  RaiseError("TSFTPFiler::RecvType. Expected type %d, but %d found.", expected, found);
}

// The id is checked before the type, so a reply to another request is reported as such even when
// it is a status.
void TSFTPFiler::ReadReply(uint32_t id, uint8_t type, SshBuffer& payload) {
  const uint8_t found = ReadPacket(payload);
  const uint32_t replyId = payload.GetUint32();
  if (replyId != id) RAISE_MSG(SFTP_ERROR_REPLY, replyId);
  if (found != type) RaiseUnexpected(type, found, payload);
}

// Any status code other than OK, EOF included, is an error.
void TSFTPFiler::ReadOk(uint32_t id) {
  SshBuffer& payload = incoming;
  ReadReply(id, sftp::kStatus, payload);
  const TSftpStatus status = ReadSftpStatus(payload);
  if (status.code != sftp::kStatusOk) RAISE_MSG(SFTP_ERROR_STATUS, StatusText(status).c_str(), status.code);
}

// Returns the server's handle string; the caller must pass it to CloseHandle.
std::string TSFTPFiler::OpenHandle(const std::string& path, uint32_t flags) {
  const uint32_t id = SendRequest(sftp::kOpen, [&](SshBuffer& b) {
    b.PutString(path);
    b.PutUint32(flags);
    b.PutUint32(0);  // no attributes: the server's defaults
  });
  SshBuffer& payload = incoming;
  ReadReply(id, sftp::kHandle, payload);
  return payload.GetString();
}

void TSFTPFiler::CloseHandle(const std::string& handle) {
  ReadOk(SendRequest(sftp::kClose, [&](SshBuffer& b) { b.PutString(handle); }));
}

// Any STATUS reply, whatever its code, gives false, so a missing file and a refused one look
// alike; other wrong types raise. SFTP STAT follows links, which ListRemote relies on.
bool TSFTPFiler::Stat(const std::string& path, TSftpAttributes& attributes) {
  const uint32_t id = SendRequest(sftp::kStat, [&](SshBuffer& b) { b.PutString(path); });
  SshBuffer& payload = incoming;
  const uint8_t found = ReadPacket(payload);
  const uint32_t replyId = payload.GetUint32();
  if (replyId != id) RAISE_MSG(SFTP_ERROR_REPLY, replyId);
  if (found == sftp::kStatus) return false;
  if (found != sftp::kAttrs) RaiseUnexpected(sftp::kAttrs, found, payload);
  attributes = ReadSftpAttributes(payload);
  return true;
}

// The name is what follows the last slash, so "/a/b" gives "b" and a path without a slash is kept
// whole; permissions keep only the 0777 bits.
bool TSFTPFiler::Lookup(const std::string& path, TFileEntry& out) {
  TSftpAttributes attributes;
  if (!Stat(path, attributes)) return false;
  out = TFileEntry();
  const size_t slash = path.find_last_of('/');
  out.name = slash == std::string::npos ? path : path.substr(slash + 1);
  out.size = attributes.size;
  out.permissions = attributes.permissions & 0777;
  out.attributes = attributes.IsDirectory() ? TFileEntry::kDirectory : 0;
  out.modified = attributes.modified;
  return true;
}

// With no connection given, a new one is made, led through the configured proxy and connected
// here; a given connection must be SSH2.
void TSFTPFiler::Open() {
  if (connection == nullptr) {
    own = std::make_unique<TSSH2Connection>(&hostConfig, 0);
    LeadThroughProxy(*own, hostConfig, 0);
    own->promptReader = stringReader;
    own->Connect();
    channel = own.get();
  } else {
    channel = dynamic_cast<TSSH2Connection*>(connection);
    if (channel == nullptr) RAISE_MSG(SSHFILER_ERROR_SSH1);
  }
  channel->StartSubsystem("sftp");
  SendPacket(sftp::kInit, [](SshBuffer& b) { b.PutUint32(3); });
  SshBuffer& payload = incoming;
  const uint8_t type = ReadPacket(payload);
  if (type != sftp::kVersion) RaiseUnexpected(sftp::kVersion, type, payload);
  // From here on ReadPacket expects every packet to carry an id.
  versionSeen = true;
  LearnLimits(ReadSftpVersion(payload));

  const uint32_t id = SendRequest(sftp::kRealpath, [](SshBuffer& b) { b.PutString("."); });
  ReadReply(id, sftp::kName, payload);
  const std::vector<TSftpName> names = ReadSftpNames(payload);
  // An empty NAME reply leaves no directory; the error carries the count 0 and the bytes left in
  // the reply.
  if (names.empty()) RAISE_MSG(SFTP_ERROR_COUNT, 0u, static_cast<unsigned>(payload.Length()));
  currentDirectory = names[0].name;
}

// Asks for limits only when the server's VERSION reply lists the limits extension; otherwise
// readLength and writeLength keep their defaults.
void TSFTPFiler::LearnLimits(const TSftpVersion& version) {
  const auto& names = version.extensions;
  if (std::find(names.begin(), names.end(), sftp::kLimitsExtension) == names.end()) return;
  const uint32_t id = SendRequest(sftp::kExtended, [](SshBuffer& b) { b.PutString(sftp::kLimitsExtension); });
  SshBuffer& payload = incoming;
  ReadReply(id, sftp::kExtendedReply, payload);
  const TSftpLimits limits = ReadSftpLimits(payload);
  // Zero leaves a length unspecified: the default stays.
  auto choose = [&](uint64_t length) -> uint32_t {
    // Otherwise the length is capped at kMaxBlockSize and at 1024 below the packet limit, with 512
    // as a floor: a packet limit of 34000 and a read limit of 1000000 give 32976 when
    // kMaxBlockSize is larger, and a read limit of 100 gives 512.
    if (length == 0) return kBlockSize;
    uint64_t chosen = std::min<uint64_t>(length, kMaxBlockSize);
    if (limits.packetLength > 1024) chosen = std::min<uint64_t>(chosen, limits.packetLength - 1024);
    return static_cast<uint32_t>(std::max<uint64_t>(chosen, 512));
  };
  readLength = choose(limits.readLength);
  writeLength = choose(limits.writeLength);
}

// Opens the directory, repeats READDIR until an EOF status, skips "." and "..", rejects names that
// IsPlainName refuses, then resolves links; new entries are appended to `out`.
void TSFTPFiler::ListRemote(TFileList& out, const std::string& path) {
  ForFile(path, [&] {
    const std::string handle = [&] {
      const uint32_t id = SendRequest(sftp::kOpendir, [&](SshBuffer& b) { b.PutString(path); });
      SshBuffer& payload = incoming;
      ReadReply(id, sftp::kHandle, payload);
      return payload.GetString();
    }();
    size_t listed = 0;
    for (;;) {
      const uint32_t id = SendRequest(sftp::kReaddir, [&](SshBuffer& b) { b.PutString(handle); });
      SshBuffer& payload = incoming;
      const uint8_t type = ReadPacket(payload);
      const uint32_t replyId = payload.GetUint32();
      if (replyId != id) RAISE_MSG(SFTP_ERROR_REPLY, replyId);
      if (type == sftp::kStatus) {
        const TSftpStatus status = ReadSftpStatus(payload);
        // End of the directory; anything else would be a listing cut short.
        if (status.code == sftp::kStatusEof) break;
        RAISE_MSG(SFTP_ERROR_STATUS, StatusText(status).c_str(), status.code);
      }
      if (type != sftp::kName) RaiseUnexpected(sftp::kName, type, payload);
      for (const TSftpName& n : ReadSftpNames(payload)) {
        if (n.name == "." || n.name == "..") continue;
        if (!IsPlainName(n.name)) RAISE_MSG(SFTP_ERROR_BAD_NAME, PrintableText(n.name).c_str());
        // An estimate of the memory the listing holds, checked against kMaxListingBytes; the error
        // gives the limit in MiB.
        listed += sizeof(TFileEntry) + n.name.size();
        if (listed > kMaxListingBytes) RAISE_MSG(SFTP_ERROR_LISTING, kMaxListingBytes >> 20);
        TFileEntry entry;
        entry.name = n.name;
        entry.size = n.attributes.size;
        entry.permissions = n.attributes.permissions & 0777;
        entry.attributes = n.attributes.IsDirectory() ? TFileEntry::kDirectory : 0;
        entry.link = n.attributes.IsLink();
        entry.modified = n.attributes.modified;
        out.push_back(entry);
      }
    }
    CloseHandle(handle);
    // A link is copied as what it leads to; a dangling one stays a link.
    for (TFileEntry& entry : out) {
      TSftpAttributes target;
      // Stat follows the link; if it fails, the entry keeps the link's own attributes.
      if (!entry.link || !Stat(JoinPath(path, entry.name), target)) continue;
      entry.size = target.size;
      entry.attributes = target.IsDirectory() ? TFileEntry::kDirectory : 0;
    }
  });
}

// A relative path is joined to the directory learned in Open.
void TSFTPFiler::MakeDirectory(const std::string& path, bool report) {
  const std::string full = !path.empty() && path[0] == '/' ? path : JoinPath(currentDirectory, path);
  const uint32_t id = SendRequest(sftp::kMkdir, [&](SshBuffer& b) {
    b.PutString(full);
    b.PutUint32(0);  // the attributes the request carries: none given
  });
  // The reply is read whether or not the failure is reported, so the next reply read still matches
  // its request; with `report` false any failure is dropped.
  try {
    ReadOk(id);
  } catch (const TException& e) {
    // An existing directory is the usual cause; the connection stays in step.
    if (report) RAISE_MSG(SFTP_ERROR_FILE, full.c_str(), e.text.c_str());
  }
}

void TSFTPFiler::Get(const std::string& remoteName, const std::string& localFile) {
  ForFile(remoteName, [&] { GetFile(remoteName, localFile); });
}

// The mode is not used: the remote file gets the server's default attributes.
void TSFTPFiler::Put(const std::string& localFile, const std::string& remoteName, uint32_t /*mode*/) {
  ForFile(remoteName, [&] { PutFile(localFile, remoteName); });
}

// Pipelines READs of readLength at rising offsets, at most kRequestsInFlight at a time, until some
// read answers EOF; replies may come in any order and each lands at its own offset through pwrite.
// A short answer asks again for the rest. Example, readLength 32768 and a 50000-byte file: the
// read at 32768 returns 17232 bytes, so 15536 more are asked at 50000; that read and all later
// ones answer EOF, endOfFile becomes 50000 and matches dataEnd.
void TSFTPFiler::GetFile(const std::string& remote, const std::string& local) {
  TSftpAttributes attributes;
  // A failed Stat only makes the size unknown; OnStart then gets 0 and the size check at the end
  // is skipped.
  const bool sizeKnown = Stat(remote, attributes) && attributes.hasSize;
  if (callback != nullptr) callback->OnStart(sizeKnown ? attributes.size : 0);
  const std::string handle = OpenHandle(remote, sftp::kOpenRead);

  const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    CloseHandle(handle);
    RAISE_MSG(SSHFILER_ERROR_CREATE_FILE, local.c_str());
  }
  struct TRead {
    uint64_t offset;
    uint32_t length;
  };
  std::map<uint32_t, TRead> inFlight;
  uint64_t nextOffset = 0;
  // The maximum means no EOF seen yet; while it stands, new reads keep the pipeline full.
  uint64_t endOfFile = std::numeric_limits<uint64_t>::max();
  uint64_t dataEnd = 0;
  uint64_t received = 0;
  auto sendRead = [&](uint64_t offset, uint32_t length) {
    const uint32_t id = SendRequest(sftp::kRead, [&](SshBuffer& b) {
      b.PutString(handle);
      PutUint64(b, offset);
      b.PutUint32(length);
    });
    inFlight[id] = TRead{offset, length};
  };
  try {
    for (;;) {
      while (endOfFile == std::numeric_limits<uint64_t>::max() && inFlight.size() < kRequestsInFlight) {
        sendRead(nextOffset, readLength);
        nextOffset += readLength;
      }
      if (inFlight.empty()) break;
      SshBuffer& payload = incoming;
      const uint8_t type = ReadPacket(payload);
      const uint32_t id = payload.GetUint32();
      const auto it = inFlight.find(id);
      if (it == inFlight.end()) RAISE_MSG(SFTP_ERROR_REPLY, id);
      const TRead read = it->second;
      inFlight.erase(it);
      if (type == sftp::kStatus) {
        const TSftpStatus status = ReadSftpStatus(payload);
        if (status.code != sftp::kStatusEof) RAISE_MSG(SFTP_ERROR_STATUS, StatusText(status).c_str(), status.code);
        // Several reads past the end each answer EOF, so the lowest offset is the end.
        endOfFile = std::min(endOfFile, read.offset);
        continue;
      }
      if (type != sftp::kData) RaiseUnexpected(sftp::kData, type, payload);
      const std::string_view data = payload.GetStringView();
      // Nothing at all would ask for the same bytes for ever.
      if (data.empty() || data.size() > read.length)
        RAISE_MSG(SFTP_ERROR_DATA, read.length, static_cast<unsigned>(data.size()));
      size_t written = 0;
      while (written < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + written, data.size() - written,
                                   static_cast<off_t>(read.offset + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RAISE_MSG(SSHFILER_ERROR_WRITE_FILE, local.c_str());
        written += static_cast<size_t>(n);
      }
      dataEnd = std::max<uint64_t>(dataEnd, read.offset + data.size());
      received += data.size();
      // A server may answer with less than asked: the rest is asked again.
      if (data.size() < read.length)
        sendRead(read.offset + data.size(), read.length - static_cast<uint32_t>(data.size()));
      if (callback != nullptr) callback->OnProgress(received);
    }
    // Every byte below the end was answered; data beyond it means the
    // server's answers do not describe one file.
    if (dataEnd > endOfFile)
      RAISE_MSG(SFTP_ERROR_CHANGED, static_cast<unsigned long long>(endOfFile),
                static_cast<unsigned long long>(dataEnd));
    // A file that ends below the size Stat gave is an error, not a shorter copy.
    if (sizeKnown && endOfFile < attributes.size)
      RAISE_MSG(SFTP_ERROR_SHORT, static_cast<unsigned long long>(endOfFile),
                static_cast<unsigned long long>(attributes.size));
    if (::close(fd) != 0) {
      ::unlink(local.c_str());
      RAISE_MSG(SSHFILER_ERROR_WRITE_FILE, local.c_str());
    }
  } catch (const TException&) {
    // A copy that fails leaves no file that looks complete.
    ::close(fd);
    ::unlink(local.c_str());
    throw;
  }
  CloseHandle(handle);
}

// Only a regular file is sent; FdCloser closes it on every exit, thrown errors included.
void TSFTPFiler::PutFile(const std::string& local, const std::string& remote) {
  const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    RAISE_MSG(SSHFILER_ERROR_OPEN_FILE, local.c_str());
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  if (callback != nullptr) callback->OnStart(static_cast<uint64_t>(st.st_size));
  const std::string handle = OpenHandle(remote, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);

  std::set<uint32_t> inFlight;
  // Every WRITE is answered; the first refusal stops the upload.
  auto readStatus = [&] {
    SshBuffer& payload = incoming;
    const uint8_t type = ReadPacket(payload);
    const uint32_t id = payload.GetUint32();
    // erase returns 0 for an id that is not outstanding, including one already answered.
    if (inFlight.erase(id) == 0) RAISE_MSG(SFTP_ERROR_REPLY, id);
    if (type != sftp::kStatus) RaiseUnexpected(sftp::kStatus, type, payload);
    const TSftpStatus status = ReadSftpStatus(payload);
    if (status.code != sftp::kStatusOk) RAISE_MSG(SFTP_ERROR_STATUS, StatusText(status).c_str(), status.code);
  };
  // The file is sent as long as it was when the copy began; a file that
  // shrinks meanwhile is an error, not a shorter copy.
  const auto size = static_cast<uint64_t>(st.st_size);
  uint64_t offset = 0;
  while (offset < size) {
    while (inFlight.size() >= kRequestsInFlight) readStatus();
    // The last block is what remains: writeLength 32768 and size 70000 give 32768, 32768 and 4464.
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(writeLength, size - offset));
    // The wait comes before the packet is built, so no block read from disk is held while waiting.
    channel->WaitForSessionQueueBelow(kSendQueueLimit);
    inFlight.insert(SendRequest(sftp::kWrite, [&](SshBuffer& b) {
      b.PutString(handle);
      PutUint64(b, offset);
      b.PutUint32(length);
      // Read straight into the packet.
      uint8_t* at = b.AppendSpace(length);
      // A read of zero means the file shrank below the size taken from fstat, which is raised as a
      // read error.
      for (uint32_t done = 0; done < length;) {
        const ssize_t n = ::read(fd, at + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RAISE_MSG(SSHFILER_ERROR_READ_FILE, local.c_str());
        done += static_cast<uint32_t>(n);
      }
    }));
    offset += length;
    // Progress counts bytes sent, not bytes the server has confirmed.
    if (callback != nullptr) callback->OnProgress(offset);
  }
  while (!inFlight.empty()) readStatus();
  // Some servers report a failed write only when the file is closed.
  CloseHandle(handle);
}

// Files listed smaller than readLength go in batches of up to kRequestsInFlight to GetSmallFiles;
// larger ones, and those a batch could not settle, are copied one at a time by TFiler::GetFiles
// after all batches, so they come last whatever the order given.
void TSFTPFiler::GetFiles(const std::vector<TFileCopy>& copies) {
  std::vector<const TFileCopy*> batch, redo;
  auto flush = [&] {
    if (!batch.empty()) GetSmallFiles(batch, redo);
    batch.clear();
  };
  for (const TFileCopy& copy : copies) {
    // One read one byte longer than the listed size tells whether it grew.
    if (copy.size < readLength) {
      batch.push_back(&copy);
      if (batch.size() == kRequestsInFlight) flush();
      continue;
    }
    flush();
    redo.push_back(&copy);
  }
  flush();
  // Each file is passed alone.
  for (const TFileCopy* copy : redo) TFiler::GetFiles({*copy});
}

// Each file goes OPEN, then one READ of its listed size plus one at offset 0, then CLOSE, with all
// OPENs sent at once and replies routed through `pending` by id. A listed size of 10 asks 11
// bytes: 10 back stores the file, 11 or 4 sends it to `redo`. A server refusal is recorded per
// file, but a protocol fault (unknown id, wrong type, oversized data) still raises and abandons
// the batch.
void TSFTPFiler::GetSmallFiles(const std::vector<const TFileCopy*>& batch, std::vector<const TFileCopy*>& redo) {
  enum TStep { kOpening, kReading, kClosing };
  struct TPending {
    size_t index;
    TStep step;
  };
  std::map<uint32_t, TPending> pending;
  std::vector<std::string> handles(batch.size());
  std::vector<std::string> failures(batch.size());
  std::vector<bool> again(batch.size(), false);
  for (size_t i = 0; i < batch.size(); ++i) {
    const uint32_t id = SendRequest(sftp::kOpen, [&](SshBuffer& b) {
      b.PutString(batch[i]->remote);
      b.PutUint32(sftp::kOpenRead);
      b.PutUint32(0);
    });
    pending[id] = {i, kOpening};
  }
  // Queues a CLOSE for a file whose OPEN has succeeded.
  auto close = [&](size_t i) {
    pending[SendRequest(sftp::kClose, [&](SshBuffer& b) { b.PutString(handles[i]); })] = {i, kClosing};
  };
  // The file as listed, written whole, or nothing.
  auto store = [&](size_t i, std::string_view data) {
    const TFileCopy& copy = *batch[i];
    const int fd = ::open(copy.local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    size_t written = 0;
    while (fd >= 0 && written < data.size()) {
      const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    // A file that could not be created is not unlinked.
    if (fd < 0 || written < data.size() || ::close(fd) != 0) {
      if (fd >= 0) ::unlink(copy.local.c_str());
      failures[i] = FORMAT_MSG(SSHFILER_ERROR_WRITE_FILE, copy.local.c_str());
      return;
    }
    if (callback == nullptr) return;
    callback->OnBeginFile(copy.name, copy.local);
    callback->OnStart(copy.size);
    callback->OnProgress(copy.size);
    callback->OnEndFile();
  };
  while (!pending.empty()) {
    SshBuffer& payload = incoming;
    const uint8_t type = ReadPacket(payload);
    const uint32_t id = payload.GetUint32();
    const auto it = pending.find(id);
    if (it == pending.end()) RAISE_MSG(SFTP_ERROR_REPLY, id);
    const TPending step = it->second;
    pending.erase(it);
    const size_t i = step.index;
    const uint64_t size = batch[i]->size;
    // Parsed whatever the step, so each branch below can test it.
    std::optional<TSftpStatus> status;
    if (type == sftp::kStatus) status = ReadSftpStatus(payload);
    if (step.step == kOpening) {
      // A failed OPEN left no handle, so no CLOSE follows.
      if (status) {
        failures[i] = FORMAT_MSG(SFTP_ERROR_STATUS, StatusText(*status).c_str(), status->code);
        continue;
      }
      if (type != sftp::kHandle) RaiseUnexpected(sftp::kHandle, type, payload);
      handles[i] = payload.GetString();
      pending[SendRequest(sftp::kRead, [&](SshBuffer& b) {
        b.PutString(handles[i]);
        PutUint64(b, 0);
        b.PutUint32(static_cast<uint32_t>(size + 1));
      })] = {i, kReading};
    } else if (step.step == kReading) {
      // EOF at offset 0 matches only a file listed as empty.
      if (status && status->code == sftp::kStatusEof && size == 0) {
        store(i, std::string_view());
      } else if (status && status->code != sftp::kStatusEof) {
        failures[i] = FORMAT_MSG(SFTP_ERROR_STATUS, StatusText(*status).c_str(), status->code);
      } else if (status) {
        again[i] = true;  // shorter than listed: read as a file of unknown size
      } else {
        if (type != sftp::kData) RaiseUnexpected(sftp::kData, type, payload);
        const std::string_view data = payload.GetStringView();
        if (data.size() > size + 1) RAISE_MSG(SFTP_ERROR_DATA, static_cast<unsigned>(size + 1), static_cast<unsigned>(data.size()));
        // A short answer or one that grew is read again the careful way.
        if (data.size() == size) store(i, data);
        else again[i] = true;
      }
      // Every READ outcome closes the handle that the OPEN returned.
      close(i);
    } else if (status && status->code != sftp::kStatusOk && failures[i].empty()) {
      failures[i] = FORMAT_MSG(SFTP_ERROR_STATUS, StatusText(*status).c_str(), status->code);
    }
  }
  // A file marked again goes to `redo`, and any failure recorded for it is not reported here.
  for (size_t i = 0; i < batch.size(); ++i) {
    if (again[i]) redo.push_back(batch[i]);
    // One file that could not be read does not stop the others, as with scp.
    else if (!failures[i].empty() && callback != nullptr)
      callback->OnError(FORMAT_MSG(SFTP_ERROR_FILE, batch[i]->remote.c_str(), failures[i].c_str()));
  }
}

}  // namespace talvine
