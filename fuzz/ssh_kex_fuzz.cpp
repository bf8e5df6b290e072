// The client's key exchange against a hostile server. The input is the
// server's side as a series of messages, each a 16-bit big-endian length
// and the payload (type byte first), framed here as plain SSH2 packets so
// that the fuzzer works on the messages rather than on their framing; the
// first byte picks the client's cipher and compression. KEXINIT parsing,
// the choice of algorithms, the strict exchange, a KEXINIT during the
// exchange, and the DH and ECDH replies (host key blob, server value,
// signature) are read, as are the group exchange's group (its size and
// generator checks) and reply, and the hybrid methods' replies (a KEM
// ciphertext of any content, decapsulated, beside an X25519 key). Every
// input ends in an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/crypto.h>

#include "crypto/cipher.h"
#include "foundation/catalogue.h"
#include "foundation/exception.h"
#include "ssh/kex.h"
#include "ssh/packet.h"
#include "ssh/ssh_buffer.h"
#include "ssh/ssh_context.h"

using namespace talvine;

namespace {

class FuzzWire : public SshByteStream {
 public:
  int RawRead(uint8_t* buffer, int room) override {
    const size_t n = std::min(toRead.size() - offset, static_cast<size_t>(room));
    std::memcpy(buffer, toRead.data() + offset, n);
    offset += n;
    return static_cast<int>(n);
  }
  void RawWrite(const uint8_t*, size_t) override {}

  std::string toRead;
  size_t offset = 0;
};

// The server's messages as the socket would deliver them: plain SSH2
// packets (length, padding length, payload, zero padding to a multiple of
// eight). Framed by hand: a packet layer would act on a NEWKEYS it sends.
std::string Framed(const uint8_t* data, size_t size) {
  SshBuffer out;
  while (size >= 2) {
    size_t length = (size_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    length = std::min(length, size);
    if (length > 0) {
      size_t padding = 8 - (length + 5) % 8;
      if (padding < 4) padding += 8;
      out.PutUint32(static_cast<uint32_t>(1 + length + padding));
      out.PutByte(static_cast<uint8_t>(padding));
      out.PutRaw(data, length);
      std::memset(out.AppendSpace(padding), 0, padding);
    }
    data += length;
    size -= length;
  }
  return std::string(reinterpret_cast<const char*>(out.Data()), out.Length());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  LoadCatalogue("TAEng.lng");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzWire wire;
  wire.toRead = Framed(data + 1, size - 1);
  SshContext context;
  context.serverVersion = "SSH-2.0-OpenSSH_9.2";
  context.clientVersion = "SSH-2.1-Talvine-3.43";
  context.settings.cipherIndex = (data[0] & 0x7f) % SshCipherCount();
  context.settings.compressionLevel2 = (data[0] & 0x80) ? 6 : 0;
  try {
    context.packet = std::make_unique<SshPacketLayer>(wire, true);
    context.packet->SetDiagnosticSink([](const std::string&) {});
    context.packet->ResetPacketLayer();
    context.packet->SetCompressionLevel(context.settings.compressionLevel2);
    KexSetup(context, "fuzzhost");
    // Whatever the key is, the exchange goes on to its signature.
    context.kex->checkHostKey = [](SshContext&, const std::string&, const SshKey&) {};
    for (int i = 0; i < 16; ++i) context.packet->ReadPacket();
  } catch (const TException&) {
  }
  return 0;
}
