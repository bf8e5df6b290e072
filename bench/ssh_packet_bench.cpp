// Packet layer throughput with aes128-cbc and hmac-sha1, next to the bare
// libcrypto cost of the same cipher and MAC over the same bytes: the packet
// layer should reach at least 80% of the bare figure.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "foundation/catalogue.h"
#include "ssh/packet.h"

namespace talvine {
namespace {

constexpr size_t kPayload = 32768;  // the usual SSH2 channel packet
constexpr int kPackets = 256;

// Writes are dropped unless `keep` is set, so the send benchmark pays only for the packet layer.
// With `keep` on, writes pile up in `data`, and `RawRead` serves them from `offset`, returning 0
// once all are consumed.
class NullStream : public SshByteStream {
 public:
  int RawRead(uint8_t* buffer, int size) override {
    if (offset == data.size()) return 0;
    size_t n = std::min(data.size() - offset, static_cast<size_t>(size));
    std::memcpy(buffer, data.data() + offset, n);
    offset += n;
    return static_cast<int>(n);
  }
  void RawWrite(const uint8_t* bytes, size_t length) override {
    if (keep) data.append(reinterpret_cast<const char*>(bytes), length);
  }
  std::string data;
  size_t offset = 0;
  bool keep = false;
};

// Key lengths match the algorithms: 16 bytes each for the AES-128 key and the IV, and 20 for the
// HMAC-SHA1 key. Every call yields identical keys, so a receiver keyed here can decode what a
// sender keyed here wrote.
std::unique_ptr<SshKeySet> Keys() {
  auto keys = std::make_unique<SshKeySet>();
  keys->cipher = FindCipherByName("aes128-cbc");
  keys->key.assign(16, 0x42);
  keys->iv.assign(16, 0x24);
  keys->macName = "hmac-sha1";
  keys->macKey.assign(20, 0x17);
  return keys;
}

// Resets the layer, then installs and activates the keys for one direction only, in that order.
void Keyed(SshPacketLayer& layer, SshDirection direction) {
  layer.ResetPacketLayer();
  layer.SetNewKeys(direction, Keys());
  layer.ActivateNewKeys(direction);
}

void SendOne(SshPacketLayer& layer, const std::string& payload) {
  layer.BeginPacket(94);
  layer.Outgoing().PutUint32(0);
  layer.Outgoing().PutString(payload);
  // Flushing per packet makes each iteration push its whole packet into the stream.
  layer.SendPacket();
  layer.FlushOutput();
}

void BM_Ssh2SendAes128HmacSha1(benchmark::State& state) {
  LoadCatalogue("TAEng.lng");
  NullStream stream;
  SshPacketLayer layer(stream, true);
  Keyed(layer, SshDirection::kSend);
  std::string payload(kPayload, 'x');
  for (auto _ : state) SendOne(layer, payload);
  // Only payload bytes are counted, not framing, padding or MAC.
  state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_Ssh2SendAes128HmacSha1);

void BM_Ssh2ReceiveAes128HmacSha1(benchmark::State& state) {
  LoadCatalogue("TAEng.lng");
  NullStream wire;
  // `keep` turns the stream into a recorded wire for the receiver to replay.
  wire.keep = true;
  {
    SshPacketLayer sender(wire, true);
    Keyed(sender, SshDirection::kSend);
    std::string payload(kPayload, 'x');
    for (int i = 0; i < kPackets; i++) SendOne(sender, payload);
  }
  for (auto _ : state) {
    // CBC state carries from packet to packet, so each pass rewinds the wire and builds a fresh
    // receiver with the sender's starting key and IV.
    wire.offset = 0;
    SshPacketLayer receiver(wire, true);
    Keyed(receiver, SshDirection::kReceive);
    for (int i = 0; i < kPackets; i++) benchmark::DoNotOptimize(receiver.ReadPacket());
  }
  state.SetBytesProcessed(state.iterations() * kPackets * kPayload);
}
BENCHMARK(BM_Ssh2ReceiveAes128HmacSha1);

// The floor: one EVP aes-128-cbc pass and one HMAC-SHA1 over each packet.
void BM_BareAes128CbcPlusHmacSha1(benchmark::State& state) {
  // 32768 + 48 = 32816 bytes, a whole number of 16-byte blocks (2051), so with padding off no
  // partial block is held back.
  std::string data(kPayload + 48, 'x');
  std::string out(data.size(), 0);
  // Only the first byte of each array is set, and the rest are zero.
  unsigned char key[16] = {1}, iv[16] = {2}, macKey[20] = {3}, mac[20];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
  // The context is reused across iterations, so each pass chains from the previous ciphertext.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), macKey, sizeof macKey, reinterpret_cast<unsigned char*>(data.data()), data.size(), mac,
         &macLength);
    int produced = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &produced,
                      reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  // Counts `kPayload` per pass, the same measure as the send benchmark, so the two figures compare
  // directly.
  state.SetBytesProcessed(state.iterations() * kPayload);
}
BENCHMARK(BM_BareAes128CbcPlusHmacSha1);

}  // namespace
}  // namespace talvine
