/*
 * Converts keys between the program's own forms and the SSH2 text format. Export prints a key's
 * public blob in base64 between armour lines. Import reads the file's lines, drops header lines
 * and joins the base64 body, then decodes it. It either parses a public key blob or decodes an
 * unencrypted private key blob and prints it as PEM. Each failure prints its text and throws
 * ImportFailed, which KeygenImportStream turns into status 1.
 */
#include "keygen/keygen_convert.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "foundation/messages.h"
#include "foundation/secret.h"
#include "keygen/keygen_lines.h"
#include "ssh/key_encoding.h"
#include "ssh/ssh_buffer.h"

namespace talvine {

namespace {

constexpr char kBeginPublic[] = "---- BEGIN SSH2 PUBLIC KEY ----";
constexpr char kEndPublic[] = "---- END SSH2 PUBLIC KEY ----";
constexpr char kBeginPrivate[] = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----";
constexpr size_t kBase64LineLength = 70;
constexpr size_t kMaxImportLine = 1023;
constexpr size_t kMaxImportBody = 8096;
constexpr uint32_t kPrivateMagic = 0x3F6FF9EB;

// A failure of the import: its text is already said; the status is 1.
struct ImportFailed {};

// Fail writes to standard error and FailMessage to standard output; both end the import by
// throwing.
[[noreturn]] void Fail(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  throw ImportFailed();
}
[[noreturn]] void FailMessage(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  throw ImportFailed();
}

// Every read from the buffer goes through Need first, so a truncated blob ends the import with a
// message instead of reading past the end.
void Need(SshBuffer& in, uint64_t length) {
  if (in.Length() < length) FailMessage(MSG(KEYGEN_ERROR_BUFFER_TOO_SMALL));
}

uint32_t GetWord(SshBuffer& in) {
  Need(in, 4);
  return in.GetUint32();
}

std::string GetText(SshBuffer& in) {
  const uint32_t length = GetWord(in);
  Need(in, length);
  const uint8_t* bytes = in.GetRawPointer(length);
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// A bit count, then as many bytes as the bits need, big-endian.
BignumPtr GetNumber(SshBuffer& in) {
  // Example: 1023 bits gives (1023+7)/8 = 128 bytes, and 1025 bits gives 129. The bit count is
  // widened to 64 bits, so adding 7 cannot overflow.
  const uint64_t bits = GetWord(in);
  const uint64_t length = (bits + 7) / 8;
  Need(in, length);
  BignumPtr value(BN_secure_new());
  if (!value || !BN_bin2bn(in.GetRawPointer(static_cast<size_t>(length)), static_cast<int>(length), value.get()))
    FailMessage(MSG(KEYGEN_ERROR_BUFFER_TOO_SMALL));
  return value;
}

// A key whose numbers do not belong together is no key.
bool Consistent(const SshKey& key) {
  // A pairwise check of the private and public parts. The error queue is cleared so a failed check
  // leaves no OpenSSL error behind.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey, nullptr);
  const bool ok = ctx && EVP_PKEY_pairwise_check(ctx) == 1;
  EVP_PKEY_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

SshKeyPtr DecodePrivate(SshBuffer& in) {
  const uint32_t magic = GetWord(in);
  if (magic != kPrivateMagic)
    FailMessage(FORMAT_MSG(KEYGEN_ERROR_MAGIC, static_cast<int>(magic), static_cast<int>(kPrivateMagic)));
  // The stored total length is read but not checked; leftover bytes are caught by the length test
  // after the key.
  GetWord(in);  // the total length
  const std::string typeName = GetText(in);
  const std::string cipher = GetText(in);
  if (cipher != "none") FailMessage(FORMAT_MSG(KEYGEN_ERROR_UNSUPPORTED_CIPHER, cipher.c_str()));
  // Three further words are read and not used.
  for (int i = 0; i < 3; ++i) GetWord(in);
  SshKeyPtr key;
  bool ok = false;
  // The type name is matched by substring, with "dsa" tested first.
  if (typeName.find("dsa") != std::string::npos) {
    // The blob holds p, g, q in that order, while KeySetDsa takes p, q, g.
    BignumPtr p = GetNumber(in), g = GetNumber(in), q = GetNumber(in), pub = GetNumber(in), priv = GetNumber(in);
    key = KeyNew(kKeyDsa);
    ok = KeySetDsa(*key, p.get(), q.get(), g.get(), pub.get(), priv.get());
  } else if (typeName.find("rsa") != std::string::npos) {
    Need(in, 1);
    BignumPtr e(BN_new());
    // The public exponent is stored in one byte, so only exponents up to 255 can be read.
    BN_set_word(e.get(), in.GetByte());
    BignumPtr d = GetNumber(in), n = GetNumber(in), iqmp = GetNumber(in), q = GetNumber(in), p = GetNumber(in);
    key = KeyNew(kKeyRsa);
    ok = KeySetRsa(*key, n.get(), e.get(), d.get(), p.get(), q.get(), iqmp.get());
  } else {
    Fail("decode blob failed.\n");
  }
  // Bytes left after the key make the blob invalid.
  if (in.Length() != 0) FailMessage(FORMAT_MSG(KEYGEN_ERROR_REM_DATA, static_cast<int>(in.Length())));
  if (!ok || !Consistent(*key)) Fail("decode blob failed.\n");
  return key;
}

struct ImportText {
  // The joined body may be a private key, so it is wiped when the text goes out of scope.
  ~ImportText() { WipeSecretText(body); }
  std::string body;  // the base64 lines joined: a private key, perhaps
  bool isPrivate = false;
};

ImportText ReadImportFile(FILE* file) {
  ImportText text;
  KeygenLine line;
  int continued = 0;
  while (KeygenReadFileLine(file, kMaxImportLine, &line)) {
    if (line.tooLong) Fail("input line too long.\n");
    const std::string& s = line.text;
    // A line that starts with four dashes or holds ": " counts as a header. The private key armour
    // line marks the body as private.
    const bool header = s.compare(0, 4, "----") == 0 || s.find(": ") != std::string::npos;
    if (header) {
      if (s.find(kBeginPrivate) != std::string::npos) text.isPrivate = true;
      // A header ending in a backslash goes on in the next line.
      if (!s.empty() && s.back() == '\\') ++continued;
      continue;
    }
    // Each header ending in a backslash makes the next non-header line a continuation, which is
    // skipped.
    if (continued > 0) {
      --continued;
      continue;
    }
    // Spaces and tabs are dropped from body lines before joining; a body longer than
    // kMaxImportBody stops the import.
    for (char c : s)
      if (c != ' ' && c != '\t') text.body += c;
    if (text.body.size() > kMaxImportBody) Fail("uudecode failed.\n");
  }
  return text;
}

void PrintPrivatePem(const SshKey& key) {
  BIO* out = BIO_new_fp(stdout, BIO_NOCLOSE);
  // Writes traditional PEM with no cipher and no passphrase; BIO_NOCLOSE leaves stdout open when
  // the BIO is freed.
  const bool ok = out && PEM_write_bio_PrivateKey_traditional(out, key.pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(out);
  ERR_clear_error();
  if (!ok) Fail("key write failed");
}

}  // namespace

void KeygenExport(const SshKey& key, const std::string& user) {
  const std::string blob = KeyToBlob(&key);
  const std::string base64 = Base64Encode(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  std::printf("%s\n", kBeginPublic);
  std::printf("Comment: \"%d-bit %s, converted from OpenSSH by %s@%s\"\n", KeyBits(key), KeyTypeName(key),
              user.c_str(), "localhost");
  // Example: 372 base64 characters give five lines of 70 and one of 22.
  for (size_t i = 0; i < base64.size(); i += kBase64LineLength)
    std::printf("%s\n", base64.substr(i, kBase64LineLength).c_str());
  std::printf("%s\n", kEndPublic);
}

int KeygenImportFile(const std::string& path) {
  KeygenFilePtr file = KeygenOpenFile(path);
  if (!file) {
    // A file that cannot be opened is reported on standard output with errno's text, and the
    // status is 1.
    std::printf("%s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  return KeygenImportStream(file.get());
}

int KeygenImportStream(FILE* in) {
  try {
    const ImportText text = ReadImportFile(in);
    std::optional<std::string> blob = Base64Decode(text.body);
    if (!blob) Fail("uudecode failed.\n");
    SshKeyPtr key;
    if (text.isPrivate) {
      SshBuffer decoded;
      decoded.Append(blob->data(), blob->size());
      // The decoded blob is wiped as soon as it is copied into the buffer.
      WipeSecretText(*blob);
      key = DecodePrivate(decoded);
      decoded.Wipe();
      PrintPrivatePem(*key);
    } else {
      key = KeyFromBlob(reinterpret_cast<const uint8_t*>(blob->data()), blob->size());
      if (!key) Fail("decode blob failed.\n");
      if (!KeyWrite(*key, stdout)) Fail("key write failed");
      std::printf("\n");
    }
  } catch (const ImportFailed&) {
    // Only ImportFailed is caught here; other exceptions pass to the caller.
    return 1;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace talvine
