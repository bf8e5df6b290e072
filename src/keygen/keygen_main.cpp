/*
 * Runs the key tool. KeygenMain parses the options and checks that they fit together. RunAction
 * then picks exactly one action by fixed priority: fingerprint, change pass-phrase, change
 * comment, export, import, print public key, else generate. Actions open private keys through
 * LoadPrivate, which tries an empty pass-phrase, then those given with -P or -N, then a prompt.
 * Keys are saved through SavePrivate and KeygenWritePublic. Both entry points run inside Guarded,
 * which turns a thrown TException into its text and status 1 and flushes both output streams.
 */
#include "keygen/keygen_main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/key_file_store.h"
#include "crypto/random.h"
#include "foundation/messages.h"
#include "keygen/keygen_convert.h"
#include "keygen/keygen_files.h"
#include "keygen/keygen_fingerprint.h"
#include "keygen/keygen_generate.h"
#include "keygen/keygen_options.h"
#include "keygen/keygen_prompt.h"
#include "ssh/key_file.h"

namespace talvine {

namespace {

// The host part of the default comment for types other than RSA and RSA1, as in "user@localhost".
constexpr char kHostName[] = "localhost";

void PrintUsage() {
  // The help text is the messages KEYGEN_HELP_01 to KEYGEN_HELP_15, printed in that order.
  for (int i = 1; i <= 15; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "KEYGEN_HELP_%02d", i);
    std::printf("%s\n", MessageText(key));
  }
}

int UsageFailure(const char* text) {
  std::fputs(text, stdout);
  PrintUsage();
  return 1;
}

// The key file of -f: in the encrypted store in storage mode.
bool FileExists(const std::string& path) { return KeyFileExists(path); }

// Every action but generation needs the file: its system error otherwise.
bool NeedFile(const std::string& path) {
  if (FileExists(path)) return true;
  // With a key store, errno is set to ENOENT, so the message always reports a missing file.
  if (KeyFileStore() != nullptr) errno = ENOENT;
  std::printf("%s: %s\n", KeygenShownPath(path).c_str(), std::strerror(errno));
  return false;
}

// A file to convert from another program's format: the user's file on disk.
bool NeedHostFile(const std::string& path) {
  // Checked with stat on the real path, not through the key store, since the file comes from
  // another program.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  std::printf("%s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// The key type of -t: the classic names, and "ed25519" and "ecdsa" (its
// curve from the bits) for SSH2 keys in OpenSSH's format.
int TypeFromOptions(const KeygenOptions& o) {
  if (o.typeName == "ed25519") return kKeyEd25519;
  // Example: -t ecdsa -b 384 gives P-384; any other bits, -1 included, give P-256. BitsForType
  // then turns a size like 300 into 0.
  if (o.typeName == "ecdsa") return o.bits == 384 ? kKeyEcdsaP384 : o.bits == 521 ? kKeyEcdsaP521 : kKeyEcdsaP256;
  return KeyTypeFromName(o.typeName);
}

// The key size for the type (`bits` -1 when not given); 0 when -b gave one
// the type cannot have.
int BitsForType(int type, int bits) {
  // Examples: RSA with no -b gives 3072, DSA or RSA1 with no -b gives 1024, and -b 8192 gives 0. A
  // bad -b value that ParseBits turned into 0 also falls outside 512 to 4096.
  if (type == kKeyEd25519) return 256;
  if (IsCurveKeyType(type)) return bits == -1 ? 256 : bits == 256 || bits == 384 || bits == 521 ? bits : 0;
  if (bits == -1) return type == kKeyRsa ? 3072 : 1024;
  return bits >= 512 && bits <= 4096 ? bits : 0;
}

KeygenFormat FormatFor(const SshKey& key, KeygenFormat asked) {
  // Only OpenSSH's format holds Ed25519 and ECDSA keys; RSA1 keys have
  // their own.
  if (IsCurveKeyType(key.type)) return KeygenFormat::kOpenSsh;
  if (key.type == kKeyRsa1) return KeygenFormat::kClassic;
  return asked;
}

// A pass-phrase given on the command line is not asked again: one that
// would be refused ends the tool.
bool NewPassphrase(const KeygenOptions& o, bool generating, SshSecret* out) {
  // When generating, -P is the new key's pass-phrase; otherwise -N is. A prompted pass-phrase
  // returns true at once, since KeygenAskNewPassphrase only returns one that passed the same
  // check.
  if (generating && o.hasPassphrase) *out = o.passphrase;
  else if (o.hasNewPassphrase) *out = o.newPassphrase;
  else {
    *out = KeygenAskNewPassphrase(false);
    return true;
  }
  return KeygenPassphraseAcceptable(out->Text());
}

struct LoadedKey {
  SshKeyPtr key;
  std::string comment;
  SshSecret passphrase;
};

// Loads the private key with an empty pass-phrase, then with each of the
// given ones; `prompt` asks for one more when none of them opens it.
bool LoadPrivate(const std::string& path, std::initializer_list<const SshSecret*> given, const char* prompt,
                 FILE* promptOn, LoadedKey* out) {
  // The empty pass-phrase is tried first, so an unencrypted key never asks for one.
  out->key = LoadAnyPrivateKey(path, "", &out->comment);
  if (out->key) return true;
  for (const SshSecret* candidate : given) {
    if (candidate == nullptr) continue;
    out->key = LoadAnyPrivateKey(path, candidate->Text(), &out->comment);
    if (out->key) {
      // The pass-phrase that opened the key is kept, so ChangeComment can save the key again under
      // it.
      out->passphrase = *candidate;
      return true;
    }
  }
  // A null prompt means the pass-phrase came from the command line and must not be asked for.
  if (prompt == nullptr) return false;
  out->passphrase = KeygenReadSecret(prompt, promptOn);
  out->key = LoadAnyPrivateKey(path, out->passphrase.Text(), &out->comment);
  return out->key != nullptr;
}

KeygenFormat FileFormat(const std::string& path, const SshKey& key, KeygenFormat asked) {
  // A file already in OpenSSH's format stays in it even when -m asked for classic; FormatFor then
  // still forces the format for curve and RSA1 keys.
  return FormatFor(key, KeygenIsOpenSshFile(path) ? KeygenFormat::kOpenSsh : asked);
}

bool SavePrivate(const SshKey& key, const std::string& path, const std::string& passphrase,
                 const std::string& comment, KeygenFormat format) {
  std::string error;
  if (KeygenSavePrivate(key, path, passphrase, comment, format, &error)) return true;
  // An empty reason: a refused pass-phrase, said already.
  if (!error.empty()) std::printf("%s", FORMAT_MSG(KEYGEN_ERROR_SAVE_FAIL, path.c_str(), error.c_str()).c_str());
  return false;
}

int Generate(const KeygenOptions& o) {
  const int type = TypeFromOptions(o);
  if (type == kKeyUnspec) {
    std::fprintf(stderr, "unknown key type %s\n", o.typeName.c_str());
    return 1;
  }
  const int bits = BitsForType(type, o.bits);
  if (bits == 0) {
    std::fputs(MSG(KEYGEN_ERROR_BAD_BITS), stdout);
    return 1;
  }
  if (!o.quiet) std::fputs(MSG(KEYGEN_GENERATION_NOTE), stdout);
  std::fflush(stdout);
  // The key is made before the overwrite question, so answering no discards a finished key.
  SshKeyPtr key = KeyGenerate(type, bits, o.quiet);

  const std::string shown = KeygenShownPath(o.file);
  if (FileExists(o.file)) {
    std::printf("%s", FORMAT_MSG(KEYGEN_ALREADY_EXISTS, shown.c_str()).c_str());
    const std::string answer = KeygenReadLine(MSG(KEYGEN_OVERWRITE));
    // Only an answer starting with y or Y overwrites; an empty line or anything else exits with 1
    // and leaves the old file.
    if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) return 1;
  }
  std::string comment;
  // Without -C, only RSA and RSA1 ask for a comment; other types get user@localhost.
  if (o.hasComment) comment = o.comment;
  else if (type == kKeyRsa1 || type == kKeyRsa) comment = KeygenReadLine(MSG(KEYGEN_ENTER_COMMENT));
  else comment = o.user + "@" + kHostName;

  SshSecret passphrase;
  if (!NewPassphrase(o, true, &passphrase)) return 1;
  // The private key is saved before the ".pub" file, so if the public write fails the new private
  // key is already in place while the status is 1.
  if (!SavePrivate(*key, o.file, passphrase.Text(), comment, FormatFor(*key, o.format))) return 1;
  if (!o.quiet) std::printf("%s", FORMAT_MSG(KEYGEN_SAVE_PRIVATE_OK, shown.c_str()).c_str());

  const std::string publicPath = o.file + ".pub";
  switch (KeygenWritePublic(*key, publicPath, comment)) {
    case KeygenPublicResult::kNotOpened:
      std::printf("%s", FORMAT_MSG(KEYGEN_ERROR_PUB_SAVE_FAIL, publicPath.c_str()).c_str());
      return 1;
    case KeygenPublicResult::kNotWritten:
      std::fputs(MSG(KEYGEN_ERROR_KEY_WRITE_FAIL), stdout);
      return 1;
    case KeygenPublicResult::kWritten: break;
  }
  if (!o.quiet) {
    std::printf("%s", FORMAT_MSG(KEYGEN_SAVE_PUBLIC_OK, KeygenShownPath(publicPath).c_str()).c_str());
    std::fputs(MSG(KEYGEN_FINGER_PRINT), stdout);
    // Generation always shows the MD5 hex fingerprint, whatever -E chose.
    std::printf("%s %s\n", KeyFingerprint(*key, kDigestMd5, kDigestHex).c_str(), comment.c_str());
  }
  return 0;
}

int ChangePassphrase(const KeygenOptions& o) {
  if (!NeedFile(o.file)) return 1;
  // A file that holds a public key line has no private key to encrypt again.
  if (KeygenIsPublicKeyFile(o.file)) {
    std::fputs(MSG(KEYGEN_ERROR_CHANGE_PASSWORD_FOR_PUBLIC_KEY), stdout);
    return 1;
  }
  LoadedKey loaded;
  // With -P, that pass-phrase is the only one tried and no prompt follows; otherwise the old
  // pass-phrase is asked for on standard output.
  if (!LoadPrivate(o.file, {o.hasPassphrase ? &o.passphrase : nullptr},
                   o.hasPassphrase ? nullptr : MSG(KEYGEN_ENTER_OLD_PASSWORD), stdout, &loaded)) {
    std::fputs(MSG(KEYGEN_ERROR_BAD_PASSWORD), stdout);
    return 1;
  }
  std::printf("%s", FORMAT_MSG(KEYGEN_COMMENT, loaded.comment.c_str()).c_str());
  SshSecret passphrase;
  if (!NewPassphrase(o, false, &passphrase)) return 1;
  // The loaded comment is kept, and FileFormat keeps an OpenSSH-format file in that format.
  if (!SavePrivate(*loaded.key, o.file, passphrase.Text(), loaded.comment,
                   FileFormat(o.file, *loaded.key, o.format)))
    return 1;
  std::fputs(MSG(KEYGEN_CHANGE_PASSWORD_OK), stdout);
  return 0;
}

int ChangeComment(const KeygenOptions& o) {
  if (!NeedFile(o.file)) return 1;
  LoadedKey loaded;
  // Either -P or -N may open the key; the prompt is used only when neither was given.
  if (!LoadPrivate(o.file, {o.hasPassphrase ? &o.passphrase : nullptr, o.hasNewPassphrase ? &o.newPassphrase : nullptr},
                   o.hasPassphrase || o.hasNewPassphrase ? nullptr : MSG(KEYGEN_ENTER_PASSWORD), stdout, &loaded)) {
    std::fputs(MSG(KEYGEN_ERROR_BAD_PASSWORD), stdout);
    return 1;
  }
  // The type is only known once the key is loaded, so the RSA1 check comes after the pass-phrase
  // step.
  if (loaded.key->type != kKeyRsa1) {
    std::fputs("Comments are only supported for RSA1 keys.\n", stderr);
    return 1;
  }
  std::printf("%s", FORMAT_MSG(KEYGEN_CURRENT_COMMENT, loaded.comment.c_str()).c_str());
  const std::string comment = o.hasComment ? o.comment : KeygenReadLine(MSG(KEYGEN_ENTER_COMMENT));
  // Saved with the same pass-phrase that opened it, in the classic format that RSA1 keys use, and
  // the ".pub" line is rewritten with the new comment.
  if (!SavePrivate(*loaded.key, o.file, loaded.passphrase.Text(), comment, KeygenFormat::kClassic)) return 1;
  const std::string publicPath = o.file + ".pub";
  switch (KeygenWritePublic(*loaded.key, publicPath, comment)) {
    case KeygenPublicResult::kNotOpened:
      std::printf("%s", FORMAT_MSG(KEYGEN_ERROR_SAVE_FAIL2, publicPath.c_str()).c_str());
      return 1;
    case KeygenPublicResult::kNotWritten:
      std::fprintf(stderr, "fdopen %s failed\n", publicPath.c_str());
      return 1;
    case KeygenPublicResult::kWritten: break;
  }
  if (comment.empty()) std::fputs(MSG(KEYGEN_NEW_COMMENT_EMPTY), stdout);
  else std::printf("%s", FORMAT_MSG(KEYGEN_NEW_COMMENT, comment.c_str()).c_str());
  return 0;
}

int Export(const KeygenOptions& o) {
  if (!NeedFile(o.file)) return 1;
  std::string comment;
  SshKeyPtr key;
  try {
    // A throw while loading counts as "not a public key file", the same as a null result.
    key = LoadPublicKey(o.file, &comment);
  } catch (const TException&) {
    // Not a public key; the private key follows.
  }
  if (!key) {
    LoadedKey loaded;
    // The pass-phrase prompt goes to standard error here.
    if (!LoadPrivate(o.file, {o.hasPassphrase ? &o.passphrase : nullptr}, "Enter passphrase: ", stderr, &loaded)) {
      std::fputs("load failed\n", stderr);
      return 1;
    }
    key = std::move(loaded.key);
  }
  KeygenExport(*key, o.user);
  return 0;
}

int PrintPublic(const KeygenOptions& o) {
  if (!NeedFile(o.file)) return 1;
  LoadedKey loaded;
  if (!LoadPrivate(o.file, {o.hasPassphrase ? &o.passphrase : nullptr}, "Enter passphrase: ", stderr, &loaded)) {
    std::fputs("load failed\n", stderr);
    return 1;
  }
  // Writes the key's public text line to standard output; the line end follows only on success.
  if (!KeyWrite(*loaded.key, stdout)) {
    std::fputs("key_write failed", stderr);
    return 1;
  }
  std::printf("\n");
  return 0;
}

int RunAction(const KeygenOptions& o) {
  // Only the first action set in this order runs; for example -l together with -p prints
  // fingerprints only.
  if (o.fingerprint) return NeedFile(o.file) ? KeygenPrintFingerprints(o.file, o.bubbleBabble, o.sha256) : 1;
  if (o.changePassphrase) return ChangePassphrase(o);
  if (o.changeComment) return ChangeComment(o);
  if (o.exportKey) return Export(o);
  if (o.importKey) return NeedHostFile(o.file) ? KeygenImportFile(o.file) : 1;
  if (o.printPublic) return PrintPublic(o);
  return Generate(o);
}

// Errors of the key code end the tool with their text.
template <class Action>
int Guarded(Action action) {
  // Flushing both streams after the catch makes every message printed before a throw appear before
  // the tool exits.
  int status = 1;
  try {
    status = action();
  } catch (const TException& e) {
    std::printf("%s\n", e.text.c_str());
    status = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace

int KeygenMain(const std::vector<std::string>& arguments, const std::string& startDirectory) {
  return Guarded([&] {
    RandomStir();
    KeygenOptions o;
    // kFailed has already printed its own diagnostic; kUsage adds the help text.
    switch (KeygenParseOptions(arguments, startDirectory, &o)) {
      case KeygenParse::kFailed: return 1;
      case KeygenParse::kUsage:
        PrintUsage();
        return 1;
      case KeygenParse::kOk: break;
    }
    // -R ends parsing at once and exits 0 without any of the checks below.
    if (o.exitAtOnce) return 0;
    if (o.changePassphrase && o.changeComment) return UsageFailure(MSG(KEYGEN_ERROR_P_OR_C));
    if (o.file.empty()) return UsageFailure(MSG(KEYGEN_ERROR_FILENAME_REQUIRED));
    // A user name (-u) is required for every action except -p and -c.
    if (!o.changePassphrase && !o.changeComment && o.user.empty())
      return UsageFailure(MSG(KEYGEN_ERROR_USERNAME_REQUIRED));
    return RunAction(o);
  });
}

// The entry for "-X=FILE": the path is used exactly as given, with no option parsing and no key
// directory.
int KeygenImport(const std::string& path) {
  return Guarded([&] {
    RandomStir();
    return NeedHostFile(path) ? KeygenImportFile(path) : 1;
  });
}

}  // namespace talvine
