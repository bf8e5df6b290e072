// One ZModem transfer on a session's connection: receiving what a remote
// `sz` sends into the download directory, or sending local files to a
// remote `rz`. It runs on the session's thread to its end; the main thread
// may only cancel it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zmodem/zmodem_file.h"
#include "zmodem/zmodem_frame.h"

namespace talvine {

class TConnection;
class TCriticalSection;

// What the user is shown while files go by.
class TZModemObserver {
 public:
  virtual ~TZModemObserver() = default;
  virtual void Progress(bool /*sending*/, const std::string& /*name*/, int64_t /*done*/, int64_t /*total*/) {}
  // A file arrived or left whole.
  virtual void FileDone(bool /*sending*/, const std::string& /*name*/, int64_t /*bytes*/) {}
  // A file that was not taken, with the reason in words.
  virtual void FileSkipped(const std::string& /*reason*/) {}
};

class CZModemCore : private TZModemByteSource {
 public:
  static constexpr int kBlockSize = 1024;
  static constexpr int64_t kDefaultSilenceMs = 60000;

  // `initial` holds what the session had read when it saw the start.
  // Writes happen under `write_lock` when one is given.
  CZModemCore(TConnection& connection, const uint8_t* initial, size_t length, TCriticalSection* write_lock = nullptr);
  virtual ~CZModemCore();

  void SetObserver(TZModemObserver* to) { observer = to; }
  // How long a wait for the other side may last without a byte.
  void SetSilenceLimit(int64_t ms) { silence_ms = ms; }

  bool ReceiveFiles(const std::string& directory);
  bool SendFiles(const std::vector<std::string>& names);
  // No transfer takes place: the other side is told so, and what it sends
  // until it is quiet is dropped, except what follows its last ZModem byte.
  void Refuse();

  // Any thread: the running transfer stops at its next byte or block and
  // tells the other side.
  void Cancel() { cancel_requested = true; }

  // Why the last transfer failed, in words; empty after a success.
  const std::string& ErrorText() const { return error_text; }
  zm::TError LastError() const { return last_error; }
  // Bytes read after the transfer's end (the shell's prompt), for the screen.
  std::vector<uint8_t> TakeLeftover();

 private:
  uint8_t NextByte() override;
  void Fill();
  void Flush();
  void SendHex(const TZModemHeader& header);
  void SendCancel();
  // Reads a header; a damaged one comes back with format 0.
  TZModemHeader ReadHeaderOrDamage();
  // After an error: what the other side still sends is dropped until it is
  // quiet, so that it does not reach the screen; with `keep_after_transfer`
  // what came after the last ZModem byte stays as the leftover.
  void Drain(bool keep_after_transfer = false);
  void Finish(zm::TError error, const std::string& text);

  // Receiving.
  // True when the file arrived, false when it was skipped.
  bool ReceiveFile(const TZModemHeader& file_header);
  // True when the frame ended whole, false after damage.
  bool ReceiveData(uint32_t& position, bool crc32_data, const std::string& shown, int64_t size);
  // After the last ZFIN: its line end and, from a sender, "OO".
  void SkipTrailer(bool over_and_out);

  // Sending.
  void Handshake();
  void SendFile(const std::string& path);
  void SendFileHeader();
  // True when the file went whole, false when the receiver skipped it.
  bool SendData(uint32_t position, const std::string& shown);
  bool PollHeader(TZModemHeader& header);
  void SendFin();

  TConnection& connection;
  TCriticalSection* write_lock;
  TZModemReader reader{*this};
  TZModemObserver* observer = nullptr;
  TZModemObserver silent;
  std::atomic<bool> cancel_requested{false};
  int64_t silence_ms = kDefaultSilenceMs;
  bool polling = false;   // between data blocks: no waiting
  bool draining = false;  // after a failure: a cancel is no reason to stop

  std::vector<uint8_t> input;
  size_t input_pos = 0;
  std::string output;
  bool flushed = false;  // something went out since the output was last dropped
  std::vector<uint8_t> subpacket;
  bool crc32 = false;
  std::string directory;
  CZModemFile file;

  zm::TError last_error{};
  std::string error_text;
  bool all_sent = true;
};

}  // namespace talvine
