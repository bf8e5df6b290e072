// diffie-hellman-group-exchange-sha256 (RFC 4419): the client names the
// group sizes it accepts, the server picks a group, and Diffie-Hellman runs
// in it. The group is checked as OpenSSH's client checks it: its size within
// what was asked for, never below 2048 bits, and a generator that is
// neither 0, 1 nor p - 1 (in a safe prime's group every other element has
// a large order).
#include <memory>

#include "foundation/messages.h"
#include "ssh/kex.h"
#include "ssh/kex_ephemeral.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

enum GexMessage { kGexGroup = 31, kGexInit = 32, kGexRequest = 34 };

constexpr uint32_t kGexMinBits = 2048;
constexpr uint32_t kGexMaxBits = 8192;

// The group size that matches a symmetric key of `bits` (OpenSSH's table,
// from NIST SP 800-57).
uint32_t GexPreferredBits(int bits) {
  if (bits <= 112) return 2048;
  if (bits <= 128) return 3072;
  if (bits <= 192) return 7680;
  return 8192;
}

bool GexGeneratorValid(const BIGNUM* g, const BIGNUM* p) {
  BignumPtr pMinusOne(BN_dup(p));
  if (!pMinusOne || !BN_sub_word(pMinusOne.get(), 1)) RAISE_MSG(DH_ERROR_KEY_GEN_BN_NEW);
  return !BN_is_negative(g) && BN_cmp(g, BN_value_one()) > 0 && BN_cmp(g, pMinusOne.get()) < 0;
}

class GexEphemeral : public KexEphemeral {
 public:
  GexEphemeral(KexState& kex) {
    SshPacketLayer& layer = *kex.context.packet;
    preferred = GexPreferredBits(kex.need * 8);
    layer.BeginPacket(kGexRequest);
    layer.Outgoing().PutUint32(kGexMinBits);
    layer.Outgoing().PutUint32(preferred);
    layer.Outgoing().PutUint32(kGexMaxBits);
    layer.SendPacket();
    layer.FlushOutput();

    layer.ReadPacketExpect(kGexGroup);
    SshBuffer& in = layer.Incoming();
    DhGroup group;
    group.p.reset(BN_new());
    group.g.reset(BN_new());
    if (!group.p || !group.g) RAISE_MSG(DH_ERROR_KEY_GEN_BN_NEW);
    in.GetBignum2(group.p.get());
    in.GetBignum2(group.g.get());
    if (in.Length() != 0) layer.DisconnectWithError("Packet integrity error.");
    const int bits = BN_num_bits(group.p.get());
    if (BN_is_negative(group.p.get()) || !BN_is_odd(group.p.get()) || bits < static_cast<int>(kGexMinBits) ||
        bits > static_cast<int>(kGexMaxBits))
      layer.DisconnectWithError("DH_GEX group out of range: %d bits", bits);
    if (!GexGeneratorValid(group.g.get(), group.p.get())) layer.DisconnectWithError("DH_GEX invalid generator");
    prelude.PutUint32(kGexMinBits);
    prelude.PutUint32(preferred);
    prelude.PutUint32(kGexMaxBits);
    prelude.PutBignum2(group.p.get());
    prelude.PutBignum2(group.g.get());
    dh = KexNewDh(std::move(group), kex.need);
  }
  int InitMessage() const override { return kGexInit; }
  void PutHashPrelude(SshBuffer& out) const override { out.PutRaw(prelude.Data(), prelude.Length()); }
  void PutPublic(SshBuffer& out) override { dh->PutPublic(out); }
  SshSecureBytes Shared(SshBuffer& in, SshBuffer& serverWire) override { return dh->Shared(in, serverWire); }

 private:
  uint32_t preferred = 0;
  SshBuffer prelude;  // min, n, max, p, g
  std::unique_ptr<KexEphemeral> dh;
};

}  // namespace

std::unique_ptr<KexEphemeral> KexNewGroupExchange(KexState& kex) { return std::make_unique<GexEphemeral>(kex); }

}  // namespace talvine
