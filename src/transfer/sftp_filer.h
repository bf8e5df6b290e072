// The filer that speaks the "sftp" subsystem (version 3) of an SSH2
// connection. Reads and writes are pipelined: many requests are on their
// way at once, so a link with a long round trip stays full.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transfer/filer.h"
#include "transfer/sftp_packet.h"

namespace talvine {

class TSSH2Connection;

class TSFTPFiler : public TFiler {
 public:
  // Reads and writes are this large unless the server tells that it takes
  // more (OpenSSH's limits extension): every server accepts packets of
  // this size. Larger blocks stop where their replies would not fit a packet.
  static constexpr uint32_t kBlockSize = 32768;
  static constexpr uint32_t kMaxBlockSize = sftp::kMaxPacket - 1024;
  // OpenSSH's sftp keeps as many requests in flight.
  static constexpr size_t kRequestsInFlight = 64;
  // An upload waits while this much is queued for the server, so that the
  // queue stays in memory.
  static constexpr size_t kSendQueueLimit = 2 * 1024 * 1024;

  TSFTPFiler(const THostConfig& host, TFilerCallback* callback);
  ~TSFTPFiler() override;

  void Abort() override;
  void MakeDirectory(const std::string& path, bool report) override;
  // SFTP has no current directory to change; paths are sent whole.
  std::string ChangeDirectory(const std::string& /*path*/) override { return std::string(); }
  // Starts the subsystem on the connection handed over, or on one of its own.
  void Open() override;
  void Get(const std::string& remoteName, const std::string& localFile) override;
  void Put(const std::string& localFile, const std::string& remoteName, uint32_t mode) override;
  // Files that fit one read travel many at a time: their opens, reads and
  // closes are in flight together. Larger ones, and any that changed since
  // the listing, are copied one by one.
  void GetFiles(const std::vector<TFileCopy>& copies) override;
  void Remove(const std::string& /*name*/) override {}
  // One STAT: what the path leads to.
  bool Lookup(const std::string& path, TFileEntry& out) override;

 protected:
  void ListRemote(TFileList& out, const std::string& path) override;

 private:
  void SendPacket(uint8_t type, const std::function<void(SshBuffer&)>& fill);
  // Sends a request with the next id; returns the id.
  uint32_t SendRequest(uint8_t type, const std::function<void(SshBuffer&)>& fields);
  // The next packet from the server; `packet` is left after the type byte.
  uint8_t ReadPacket(SshBuffer& packet);
  // The answer to request `id`, which must be of `type`; a STATUS in its
  // place raises the server's words.
  void ReadReply(uint32_t id, uint8_t type, SshBuffer& payload);
  // The answer to request `id` must be STATUS OK.
  void ReadOk(uint32_t id);
  [[noreturn]] void RaiseUnexpected(uint8_t expected, uint8_t found, SshBuffer& payload);
  std::string OpenHandle(const std::string& path, uint32_t flags);
  void CloseHandle(const std::string& handle);
  bool Stat(const std::string& path, TSftpAttributes& attributes);
  // Larger reads and writes where the server's limits allow them.
  void LearnLimits(const TSftpVersion& version);
  void GetFile(const std::string& remote, const std::string& local);
  // One batch of small files; those to copy again one by one are added to `redo`.
  void GetSmallFiles(const std::vector<const TFileCopy*>& batch, std::vector<const TFileCopy*>& redo);
  void PutFile(const std::string& local, const std::string& remote);

  std::unique_ptr<TSSH2Connection> own;
  TSSH2Connection* channel = nullptr;
  TSftpPacketReader reader;
  // Kept from packet to packet: a buffer per packet would be allocated,
  // grown and wiped again for every 32 KiB.
  SshBuffer outgoing;
  SshBuffer incoming;
  bool versionSeen = false;
  uint32_t nextId = 0;
  uint32_t readLength = kBlockSize;
  uint32_t writeLength = kBlockSize;
};

}  // namespace talvine
