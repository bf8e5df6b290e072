// The filer that runs single shell commands on the host: "pwd", "cd",
// "ls", "mkdir", "rm -rf", "chmod", and the host's scp program as the
// source ("-f") or sink ("-t") of one file. Names travel as the host's
// bytes, unchanged both ways: file names on this system are bytes too.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/filer.h"

namespace talvine {

class TSSH2Connection;
class TRemoteCommand;
class TSSH1Command;

class TSSHFiler : public TFiler {
 public:
  // Lines the host sends (listings, scp headers, errors) are bounded.
  static constexpr size_t kMaxLine = 64 * 1024;
  // Reads and writes of file data, and how much may wait to be sent.
  static constexpr size_t kBlockSize = 256 * 1024;
  static constexpr size_t kSendQueueLimit = 4 * 1024 * 1024;

  TSSHFiler(const THostConfig& host, TFilerCallback* callback);
  ~TSSHFiler() override;

  void Abort() override;
  void MakeDirectory(const std::string& path, bool report) override;
  std::string ChangeDirectory(const std::string& path) override;
  void Open() override;
  void Get(const std::string& remoteName, const std::string& localFile) override;
  void Put(const std::string& localFile, const std::string& remoteName, uint32_t mode) override;
  void Remove(const std::string& name) override;
  void Chmod(const std::string& name, uint32_t mode);

  // Trees deeper than this in a stream are a host that never stops.
  static constexpr int kMaxTreeDepth = 256;
  // The host's scp sends the remote `sources` in one stream, each placed
  // as scp's sink places it: inside `target` when that is a directory,
  // else as `target` itself. Directories come only when `recursive`.
  // Every name and size the stream holds is checked before it is used.
  void ReceiveTree(const std::vector<std::string>& sources, const std::string& target, bool recursive);
  // The local `sources` go in one stream to the host's scp sink, which
  // places them in `target` the same way; with several sources it must
  // be a directory.
  void SendTree(const std::vector<std::string>& sources, const std::string& target, bool recursive);

 protected:
  void ListRemote(TFileList& out, const std::string& path) override;

 private:
  // Starts `command` on a session channel of its own on the one login:
  // the connection handed over, else one the filer makes once. Over SSH1,
  // which carries one session per login, on a fresh connection each time.
  void RunCommand(const std::string& command);
  // Closes the command's channel; its exit status is kept.
  void EndCommand();
  // Data for the running command.
  void Send(const void* data, size_t length);
  // "mkdir", "rm -rf" or "chmod MODE" on `path`; their output is a complaint.
  void RunChange(const std::string& verb, const std::string& path, bool report);
  // Up to `n` bytes of the command's output; empty at its end.
  std::string ReadBytes(size_t n);
  // The same without a copy: valid until the next read.
  std::string_view ReadView(size_t n);
  // One line with its line feed; empty at the end (a partial line is dropped).
  std::string ReadLine();
  // A status byte of the remote scp: 0 passes, 1 or 2 raise the line that
  // follows, the end of the output raises SSHFILER_ERROR_ENDED.
  void ReadStatus(const std::string& what);
  // Reads to the end; a line starting with 1 or 2 raises its text.
  void Drain();
  void SendError();
  // One level of the stream a receiving copy reads; `asked` holds the
  // names the top level may send, none below it.
  void SinkLevel(const std::string& target, bool targetIsDirectory, bool recursive,
                 std::vector<std::string>* asked, int depth);
  void SinkFile(const std::string& path, const std::string& name, uint64_t size, uint32_t mode);
  void SourceItem(const std::string& path, bool recursive);
  void SourceFile(const std::string& path, const std::string& name);
  // `size` bytes of the open file `fd` to the running command.
  void SendFileData(int fd, uint64_t size, const std::string& path);
  // The sink's answer to a record: false (after saying why) when it
  // refused the item, which the stream then leaves out.
  bool ItemAccepted(const std::string& what);
  bool ReadAnswer(const std::string& what);
  // Tells the source that this item is refused; it leaves it out.
  void RefuseItem(const std::string& text);
  void Receive(const std::vector<std::string>& sources, const std::string& target, bool targetIsDirectory,
               bool recursive);
  void ListEntries(TFileList& out, const std::string& command, const std::string& directory, bool single);
  std::string Join(const std::string& name) const;

  std::unique_ptr<TSSH2Connection> own;
  TSSH2Connection* link = nullptr;
  std::unique_ptr<TRemoteCommand> command;
  TSSH1Command* ssh1Command = nullptr;  // `command`, when SSH1 carries it
  int exitStatus = -1;  // of the command that ended last
  // Files whose data went out and whose answer is still to be read.
  std::vector<std::string> unacknowledged;
  std::vector<char> input;
  size_t inputPos = 0;
  size_t inputEnd = 0;
};

}  // namespace talvine
