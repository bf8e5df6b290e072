// zlib compression of packet payloads: one deflate stream for sending and
// one inflate stream for receiving, each for the life of the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

namespace talvine {

class SshBuffer;

class SshCompression {
 public:
  // A peer cannot make one payload inflate beyond this.
  static constexpr size_t kMaxInflated = 4 * 262144;

  SshCompression() = default;
  ~SshCompression() { End(); }
  SshCompression(const SshCompression&) = delete;
  SshCompression& operator=(const SshCompression&) = delete;

  void InitSend(int level);
  void InitReceive();
  bool SendStarted() const { return sendStarted; }
  bool ReceiveStarted() const { return receiveStarted; }

  // Appends the compressed / inflated form of the input to `out`.
  void Compress(const uint8_t* in, size_t length, SshBuffer& out);
  void Uncompress(const uint8_t* in, size_t length, SshBuffer& out);
  void End();
  void EndSend();
  void EndReceive();

 private:
  z_stream deflater{};
  z_stream inflater{};
  bool sendStarted = false;
  bool receiveStarted = false;
};

}  // namespace talvine
