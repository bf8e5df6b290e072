/*
 * Runs SSH2 algorithm negotiation and the switch to new keys for one connection. KexSetup builds
 * this client's KEXINIT from the static lists, keeps it in a KexState installed as the packet
 * layer's handler, and sends it. OnKexinit parses the server's proposal and sends this client's if
 * not sent yet. It then turns on strict KEX on the first exchange when offered, and chooses the
 * cipher, MAC and compression for each direction, the method and the host-key algorithm. Finally
 * it runs the exchange, hands the key sets to the packet layer and swaps NEWKEYS, then resets the
 * state for the next exchange.
 */
#include "ssh/kex.h"

#include <algorithm>

#include "crypto/cipher.h"
#include "crypto/random.h"
#include "foundation/messages.h"
#include "ssh/known_hosts.h"
#include "ssh/mac.h"
#include "ssh/ssh_compat.h"
#include "ssh/ssh_connection.h"

namespace talvine {

namespace {

// Indexes the ten name-lists of a KEXINIT in their wire order; kListCount is 10.
enum KexList { kListKex, kListHostKey, kListEncC2s, kListEncS2c, kListMacC2s, kListMacS2c,
               kListCompC2s, kListCompS2c, kListLangC2s, kListLangS2c, kListCount };

// Every list runs from the strongest name to the weakest, as OpenSSH's
// client orders them. The classic names follow the modern ones in the order
// they had when they came first, so that a server speaking only those agrees
// on what it always did.
constexpr char kCiphers[] =
    "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,"
    "aes128-ctr,aes192-ctr,aes256-ctr,"
    "aes128-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,aes192-cbc,aes256-cbc,"
    "rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se";
constexpr char kMacs[] =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
    "hmac-sha2-256,hmac-sha2-512,"
    "hmac-md5,hmac-sha1,hmac-ripemd160,hmac-sha1-96,hmac-md5-96";
// The client's marker goes at the end of its method list; the server's marker is looked for in the
// server's method list.
constexpr char kStrictKexClient[] = "kex-strict-c-v00@openssh.com";
constexpr char kStrictKexServer[] = "kex-strict-s-v00@openssh.com";
constexpr const char* kHostKeyAlgorithms[] = {
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-dss"};

// In the order of the proposal.
const SshKexRow kKexMethods[] = {
    {"mlkem768x25519-sha256", kKexKemHybrid, "mlkem768", "SHA256"},
    {"sntrup761x25519-sha512", kKexKemHybrid, "sntrup761", "SHA512"},
    {"sntrup761x25519-sha512@openssh.com", kKexKemHybrid, "sntrup761", "SHA512"},
    {"curve25519-sha256", kKexEcdh, "X25519", "SHA256"},
    {"curve25519-sha256@libssh.org", kKexEcdh, "X25519", "SHA256"},
    {"ecdh-sha2-nistp256", kKexEcdh, "P-256", "SHA256"},
    {"ecdh-sha2-nistp384", kKexEcdh, "P-384", "SHA384"},
    {"ecdh-sha2-nistp521", kKexEcdh, "P-521", "SHA512"},
    {"diffie-hellman-group-exchange-sha256", kKexDhGroupExchange, "", "SHA256"},
    {"diffie-hellman-group16-sha512", kKexDhFixedGroup, "16", "SHA512"},
    {"diffie-hellman-group18-sha512", kKexDhFixedGroup, "18", "SHA512"},
    {"diffie-hellman-group14-sha256", kKexDhFixedGroup, "14", "SHA256"},
    {"diffie-hellman-group14-sha1", kKexDhFixedGroup, "14", "SHA1"},
    {"diffie-hellman-group1-sha1", kKexDhGroup1Sha1, "1", "SHA1"},
};

// rsa-sha2-* sign with an ordinary RSA key.
int HostKeyTypeOfAlgorithm(const std::string& name) {
  // The SHA-2 RSA signature names use an RSA key, so a stored RSA key moves them to the front too.
  if (name == "rsa-sha2-256" || name == "rsa-sha2-512") return kKeyRsa;
  return KeyTypeFromName(name);
}
// Bounds how many of the server's names each search compares against, so a huge server list costs
// little.
constexpr int kServerNamesLooked = 20;

// Stops at `limit` names or at the first empty name. So "a,b,,c" gives {"a","b"}, "a,b," gives
// {"a","b"} and "" gives nothing.
std::vector<std::string> SplitNames(const std::string& list, size_t limit) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (names.size() < limit && pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    if (comma == pos) break;  // an empty name ends the list
    names.push_back(list.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return names;
}

struct Choice {
  const SshCipherRow* cipher = nullptr;
  std::string cipherName;
  std::string macName;
  int macKeyLength = 0;
  bool zlib = false;
  bool zlibAfterAuth = false;
};

// Raises as soon as the cipher, MAC or compression of the direction has no common name or is not
// supported here.
Choice ChooseDirection(const std::vector<std::string>& own, const std::vector<std::string>& peer, KexList enc,
                       KexList mac, KexList comp, uint32_t compat) {
  Choice c;
  c.cipherName = KexChooseName(own[enc], peer[enc]);
  if (c.cipherName.empty()) RAISE_MSG(KEX_ERROR_ENC, own[enc].c_str(), peer[enc].c_str());
  c.cipher = FindCipherByName(c.cipherName);
  if (c.cipher == nullptr) RAISE_MSG(KEX_ERROR_UNSUPPORTED_CIPHER, c.cipherName.c_str());
  // An authenticated cipher carries its own tag; no MAC is agreed on.
  if (c.cipher->tagLength == 0) {
    c.macName = KexChooseName(own[mac], peer[mac]);
    if (c.macName.empty()) RAISE_MSG(KEX_ERROR_MAC, own[mac].c_str(), peer[mac].c_str());
    const SshMacRow* row = FindMacByName(c.macName);
    if (row == nullptr) RAISE_MSG(KEX_ERROR_UNSUPPORTED_MAC, c.macName.c_str());
    // Servers with the SSH_BUG_MAC_KEY16 flag use 16-byte MAC keys. Otherwise the key is as long
    // as the digest: 32 bytes for hmac-sha2-256.
    c.macKeyLength = (compat & SSH_BUG_MAC_KEY16) ? 16 : row->digestLength;
  }
  const std::string compression = KexChooseName(own[comp], peer[comp]);
  if (compression.empty()) RAISE_MSG(KEX_ERROR_COMP, own[comp].c_str(), peer[comp].c_str());
  // The OpenSSH name delays compression until authentication has succeeded; plain "zlib" starts at
  // once.
  if (compression == "zlib" || compression == "zlib@openssh.com") {
    c.zlib = true;
    c.zlibAfterAuth = compression != "zlib";
  } else if (compression != "none")
    RAISE_MSG(KEX_ERROR_UNSUPPORTED_COMP);
  return c;
}

// Carries only the choices; the key material itself is filled in later by the exchange.
std::unique_ptr<SshKeySet> MakeKeySet(const Choice& c) {
  auto keys = std::make_unique<SshKeySet>();
  keys->cipher = c.cipher;
  keys->macName = c.macName;
  keys->zlib = c.zlib;
  keys->zlibAfterAuth = c.zlibAfterAuth;
  return keys;
}

bool ListHas(const std::string& list, const char* name) {
  // Splits the whole list, with no limit, so a marker late in a long list is still found.
  const std::vector<std::string> names = SplitNames(list, SIZE_MAX);
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const SshKexRow* FindKexByName(const std::string& name) {
  for (const SshKexRow& row : kKexMethods)
    if (name == row.name) return &row;
  return nullptr;
}

std::vector<std::string> KexProposal(int cipherIndex, int compressionLevel,
                                     const std::vector<int>& storedHostKeyTypes) {
  // The cipher SSH_CIPHER names leads, and stays at its own place too. A
  // name only SSH1 knows (the default "blowfish") no SSH2 server would
  // choose; it is left out rather than lead the list.
  std::string ciphers;
  if (cipherIndex >= 0 && cipherIndex < SshCipherCount()) {
    const SshCipherRow& row = SshCipherAt(cipherIndex);
    // Only an SSH2-only cipher or "none" leads the list; it then also appears again at its own
    // place in kCiphers.
    if (row.ssh1Number == kSsh2OnlyCipher || std::string(row.name) == "none") ciphers = std::string(row.name) + ",";
  }
  ciphers += kCiphers;
  // Any level above zero offers both zlib names; zero offers only "none".
  const std::string compression = compressionLevel > 0 ? "zlib,zlib@openssh.com" : "none";
  std::string methods;
  for (const SshKexRow& row : kKexMethods) methods += std::string(row.name) + ",";
  methods += kStrictKexClient;
  // Asks for EXT_INFO, which names the server's RSA signature algorithms.
  methods += ",ext-info-c";
  // The algorithms of the key types stored for the host come first, so the
  // server shows the key the user already trusts (as OpenSSH does).
  std::string preferred, others;
  for (const char* name : kHostKeyAlgorithms) {
    const bool stored = std::find(storedHostKeyTypes.begin(), storedHostKeyTypes.end(),
                                  HostKeyTypeOfAlgorithm(name)) != storedHostKeyTypes.end();
    (stored ? preferred : others) += std::string(name) + ",";
  }
  std::string hostKeys = preferred + others;
  // Drops the trailing comma; the list is never empty because the table holds eight names.
  hostKeys.pop_back();
  // The cipher, MAC and compression lists are the same in both directions; the language lists are
  // empty.
  return {methods, hostKeys, ciphers, ciphers, kMacs, kMacs, compression, compression, "", ""};
}

std::string KexChooseName(const std::string& client, const std::string& server) {
  const std::vector<std::string> offered = SplitNames(server, kServerNamesLooked);
  for (const std::string& name : SplitNames(client, SIZE_MAX))
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) return name;
  return std::string();
}

void KexSendKexinit(KexState& kex) {
  // Both KexSetup and a server-started exchange in OnKexinit call this; the flag makes sure one
  // KEXINIT goes out per exchange.
  if (kex.initSent) return;
  SshPacketLayer& layer = *kex.context.packet;
  {
    layer.BeginPacket(kSsh2MsgKexinit);
    layer.Outgoing().PutRaw(kex.ownProposal.data(), kex.ownProposal.size());
    layer.SendPacket();
    layer.FlushOutput();
  }
  kex.initSent = true;
}

void KexSetup(SshContext& context, const std::string& host) {
  auto kex = std::make_unique<KexState>(context);
  kex->host = KnownHostName(host, context.settings.port);
  const std::vector<int> storedTypes = KnownHostKeyTypes(context, kex->knownHostsFile, kex->host);
  SshBuffer proposal;
  uint8_t cookie[16];
  // The 16-byte random cookie leads the proposal, and OnKexinit skips it before reading the lists.
  RandomBytes(cookie, sizeof cookie);
  proposal.PutRaw(cookie, sizeof cookie);
  for (const std::string& list :
       KexProposal(context.settings.cipherIndex, context.settings.compressionLevel2, storedTypes))
    proposal.PutString(list);
  // The byte is first_kex_packet_follows; the zero uint32 after it is the reserved field.
  proposal.PutByte(0);  // no guessed packet follows
  proposal.PutUint32(0);
  // Kept without the message byte, which BeginPacket adds when sending.
  kex->ownProposal.assign(reinterpret_cast<const char*>(proposal.Data()), proposal.Length());
  kex->checkHostKey = [](SshContext& c, const std::string& h, const SshKey& key) {
    CheckHostKey(c, h, key, c.kex->knownHostsFile);
  };
  context.kex = std::move(kex);
  // The handler is installed before the KEXINIT is sent, so the server's reply reaches this state.
  context.packet->SetKexHandler(context.kex.get());
  KexSendKexinit(*context.kex);
}

void KexState::OnKexinit(const uint8_t* payload, size_t length) {
  SshPacketLayer& layer = *context.packet;
  // The message byte is not part of the proposal.
  peerProposal.assign(reinterpret_cast<const char*>(payload) + 1, length > 0 ? length - 1 : 0);
  SshBuffer b;
  b.Append(peerProposal.data(), peerProposal.size());
  std::vector<std::string> peer;
  b.Consume(16);
  for (int i = 0; i < kListCount; ++i) peer.push_back(b.GetString());
  b.GetByte();
  b.GetUint32();
  // Any bytes after the reserved field make the packet malformed, and the connection is dropped.
  if (b.Length() != 0) layer.DisconnectWithError("Packet integrity error.");

  // Covers the case where the server started a new exchange, so this client has not sent its
  // KEXINIT this round.
  KexSendKexinit(*this);

  // The server's KEXINIT must have been its first packet for the strict
  // key exchange to mean anything.
  if (!done && !layer.StrictKex() && ListHas(peer[kListKex], kStrictKexServer)) {
    if (layer.ReceiveSequence() != 1) layer.DisconnectWithError("strict KEX violation: KEXINIT was not the first packet");
    layer.StartStrictKex();
  }

  SshBuffer ownBuffer;
  ownBuffer.Append(ownProposal.data(), ownProposal.size());
  ownBuffer.Consume(16);
  std::vector<std::string> own;
  for (int i = 0; i < kListCount; ++i) own.push_back(ownBuffer.GetString());

  // Receiving uses the server-to-client lists, sending the client-to-server ones; in each the
  // client's own list decides the order.
  const Choice receive = ChooseDirection(own, peer, kListEncS2c, kListMacS2c, kListCompS2c, context.compatFlags);
  context.sendCipherName = receive.cipherName;
  const Choice send = ChooseDirection(own, peer, kListEncC2s, kListMacC2s, kListCompC2s, context.compatFlags);
  context.sendCipherName = send.cipherName;

  const std::string method = KexChooseName(own[kListKex], peer[kListKex]);
  if (method.empty()) RAISE_MSG(KEX_ERROR_NO_KEX_ALG);
  this->method = FindKexByName(method);
  // group-exchange-sha1 has no row, but it is recognized by name so that it fails below with
  // KEX_ERROR_UNKNOWN_KEX instead of BAD_KEX_ALG.
  if (this->method)
    kexType = this->method->kexType;
  else if (method == "diffie-hellman-group-exchange-sha1")
    kexType = kKexDhGroupExchangeSha1;
  else
    RAISE_MSG(KEX_ERROR_BAD_KEX_ALG);
  const std::string hostKeyName = KexChooseName(own[kListHostKey], peer[kListHostKey]);
  if (hostKeyName.empty()) RAISE_MSG(KEX_ERROR_NO_HOSTKEY_ALG);
  hostKeyType = HostKeyTypeOfAlgorithm(hostKeyName);
  if (hostKeyType == kKeyUnspec) RAISE_MSG(KEX_ERROR_BAD_HOSTKEY_ALG);
  hostKeyAlgorithm = hostKeyName;

  // One derived length serves every key, IV and MAC key. For example, aes256-ctr (32-byte key,
  // 16-byte IV) with hmac-sha2-512 (64) gives 64.
  need = std::max({receive.cipher->keyLength, CipherIvLength(*receive.cipher), send.cipher->keyLength,
                   CipherIvLength(*send.cipher), receive.macKeyLength, send.macKeyLength});
  macKeyLength[static_cast<int>(SshDirection::kReceive)] = receive.macKeyLength;
  macKeyLength[static_cast<int>(SshDirection::kSend)] = send.macKeyLength;
  newKeys[static_cast<int>(SshDirection::kReceive)] = MakeKeySet(receive);
  newKeys[static_cast<int>(SshDirection::kSend)] = MakeKeySet(send);
  if (kexType == kKexDhGroupExchangeSha1) RAISE_MSG(KEX_ERROR_UNKNOWN_KEX);
  KexDhGroup1Client(*this);

  // The keys go to this connection's own packet layer, never through
  // slots another connection could take them from.
  layer.SetNewKeys(SshDirection::kReceive, std::move(newKeys[static_cast<int>(SshDirection::kReceive)]));
  layer.SetNewKeys(SshDirection::kSend, std::move(newKeys[static_cast<int>(SshDirection::kSend)]));
  {
    // This client's NEWKEYS goes out first; the read below then waits for the server's before the
    // exchange counts as done.
    layer.BeginPacket(kSsh2MsgNewkeys);
    layer.SendPacket();
    layer.FlushOutput();
  }
  layer.ReadPacketExpect(kSsh2MsgNewkeys);
  // done keeps a later exchange from checking strict KEX again; initSent is cleared so the next
  // exchange sends a fresh KEXINIT.
  done = true;
  peerProposal.clear();
  initSent = false;
}

}  // namespace talvine
