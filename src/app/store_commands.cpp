/*
 * Implements the -store-init, -store-export, -store-upgrade and -store-import tools. Each public
 * ...Main function wraps its tool in ReportingErrors, which turns an uncaught TException into
 * printed text and an exit code of 1. Refusals the tools expect print their own message and return
 * 1 themselves. StorePath and OpenHomeStore locate and open the home's store with a typed
 * password, and PutStoreFile creates or overwrites a file inside the store. Results go to standard
 * output, and questions go through the store_prompt helpers.
 */
#include "app/store_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <openssl/crypto.h>

#include "app/store_export.h"
#include "app/store_prompt.h"
#include "foundation/messages.h"
#include "store/encrypted_store.h"
#include "store/store_create.h"
#include "store/store_upgrade.h"

namespace talvine {

namespace {

void PrintText(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The whole of a host file; false when it cannot be read (errno says why).
bool ReadHostFile(const std::string& path, std::string& data) {
  // Binary mode, so the file's bytes are copied unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  data = text.str();
  // bad() catches a read error after a successful open; an empty file still counts as read.
  return !in.bad();
}

// Writes `data` as the store file DIRECTORY/NAME, replacing its contents
// when it is there.
void PutStoreFile(TEncryptedStore& store, const std::string& directory, const std::string& name,
                  const std::string& data) {
  // The root is "/", so its children do not get a double slash: "/" with "Talvine.ini" gives
  // "/Talvine.ini", and "/keys" with "a" gives "/keys/a".
  const std::string path = (directory == "/" ? "" : directory) + "/" + name;
  if (!store.Exists(path)) store.CreateFile(store.ResolveDirectory(directory), name);
  StoreFile file = store.OpenFile(path);
  // Truncating first means a shorter replacement leaves none of the old contents behind.
  store.TruncateFile(file);
  store.WriteFile(file, data.data(), data.size());
  store.CloseFile(file);
}

// Opening a store of the first format says, once, that it can be upgraded.
void NoteFirstFormat(const TEncryptedStore& store) {
  if (store.FormatVersion() == 1) TellOnTerminal(MSG(STORE_UPGRADE_HINT));
}

std::string StorePath(const std::string& home) { return home + "/" + kStoreFileName; }

// The home's store, opened with a password asked for; false (said why)
// when there is none.
bool OpenHomeStore(const std::string& home, TEncryptedStore& store) {
  const std::string path = StorePath(home);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    PrintText(FORMAT_MSG(STORE_EXPORT_NO_STORE, path.c_str()));
    return false;
  }
  SshSecret password = AskStorePassword(MSG(OPEN_STORAGE_PASSWORD));
  // An error from a wrong password is not caught here; it reaches ReportingErrors and gives exit
  // code 1.
  store.Open(path, password.Text());
  NoteFirstFormat(store);
  return true;
}

// The tools end like the other command-line modes: the error's text, exit 1.
template <class F>
int ReportingErrors(F tool) {
  try {
    return tool();
  } catch (const TException& e) {
    std::printf("Exception.\r\n%s\n", e.text.c_str());
    std::fflush(stdout);
    return 1;
  }
}

int StoreInit(const std::string& home) {
  const std::string path = StorePath(home);
  struct stat info;
  // lstat, so a dangling link or any other entry of that name also counts as existing and is left
  // alone.
  if (::lstat(path.c_str(), &info) == 0) {
    PrintText(FORMAT_MSG(STORE_INIT_EXISTS, path.c_str()));
    return 1;
  }
  SshSecret password = AskStorePassword(MSG(STORE_INIT_PASSWORD));
  // An empty password is refused before the second question is asked.
  if (password.Empty()) {
    PrintText(MSG(STORE_INIT_EMPTY));
    return 1;
  }
  SshSecret again = AskStorePassword(MSG(STORE_INIT_PASSWORD_AGAIN));
  if (again.Text() != password.Text()) {
    PrintText(MSG(STORE_INIT_NOT_MATCH));
    return 1;
  }
  const std::string plain = home + "/Talvine.ini";
  std::string configuration;
  // The configuration is read before the store is made. A missing Talvine.ini just means nothing
  // is copied and the removal question is never asked.
  const bool copied = ReadHostFile(plain, configuration);
  // This call is outside the try, so only failures after the file exists lead to it being unlinked
  // below.
  CreateStoreFile(path, password.Text());
  try {
    TEncryptedStore store;
    store.Open(path, password.Text());
    store.MakeDirectories("/logs");
    store.MakeDirectories("/keys");
    if (copied) PutStoreFile(store, "/", "Talvine.ini", configuration);
    store.Sync();
  } catch (...) {
    ::unlink(path.c_str());  // no half-made store is left behind
    // Rethrown so that ReportingErrors prints the reason and the exit code is 1.
    throw;
  }
  PrintText(FORMAT_MSG(STORE_INIT_DONE, path.c_str()));
  // The copy is safe now; the plain file is the user's to keep or remove.
  if (copied && AskStoreYesNo(FORMAT_MSG(STORE_INIT_REMOVE_PLAIN, plain.c_str()))) {
    // A failed removal raises, so the tool exits 1 even though the store itself was made.
    if (::unlink(plain.c_str()) != 0) {
      std::string text = FORMAT_MSG(STORE_INIT_CANNOT_REMOVE, plain.c_str());
      RaiseErrnoError("%s", text.c_str());
    }
    PrintText(FORMAT_MSG(STORE_INIT_REMOVED, plain.c_str()));
  }
  return 0;
}

int StoreExport(const std::string& home, const std::string& target) {
  TEncryptedStore store;
  if (!OpenHomeStore(home, store)) return 1;
  // A partial export exits 1: any kept file or unwritable entry counts toward failures.
  const int failures = ExportStoreTree(store, target);
  if (failures > 0) {
    PrintText(FORMAT_MSG(STORE_EXPORT_INCOMPLETE, target.c_str(), failures));
    return 1;
  }
  PrintText(FORMAT_MSG(STORE_EXPORT_DONE, target.c_str()));
  return 0;
}

int StoreUpgrade(const std::string& home) {
  const std::string path = StorePath(home);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    PrintText(FORMAT_MSG(STORE_EXPORT_NO_STORE, path.c_str()));
    return 1;
  }
  SshSecret password = AskStorePassword(MSG(OPEN_STORAGE_PASSWORD));
  {
    TEncryptedStore store;
    store.Open(path, password.Text());
    // Only format 1 is upgraded; a store in any other format gets a note and exit code 0.
    if (store.FormatVersion() != 1) {
      PrintText(FORMAT_MSG(STORE_UPGRADE_CURRENT, path.c_str()));
      return 0;
    }
  }
  // The password was already tried by the Open above, so a wrong one fails there before any
  // rewrite.
  UpgradeStoreFile(path, password.Text());
  PrintText(FORMAT_MSG(STORE_UPGRADE_DONE, path.c_str()));
  return 0;
}

int StoreImport(const std::string& home, const std::vector<std::string>& files) {
  TEncryptedStore store;
  if (!OpenHomeStore(home, store)) return 1;
  // Makes /keys first so that PutStoreFile can resolve it for key files.
  store.MakeDirectories("/keys");
  int failures = 0;
  for (const std::string& file : files) {
    const size_t slash = file.rfind('/');
    // Only the last path component names the stored file: "dir/id_key" is stored as
    // "/keys/id_key".
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    // The configuration goes to the root, where storage mode reads it; any
    // other file is a key.
    const bool configuration = name == "Talvine.ini";
    const std::string directory = configuration ? "/" : "/keys";
    const std::string storePath = configuration ? "/Talvine.ini" : "/keys/" + name;
    std::string data;
    try {
      // A name that cannot be stored raises and is counted like any other failure; for example
      // "dir/" gives an empty name.
      if (name.empty() || name == "." || name == "..") RAISE_MSG(EFS_ERROR_NAME, name.c_str());
      // An existing Talvine.ini is overwritten, but an existing key is refused and counted as a
      // failure.
      if (!configuration && store.Exists(storePath)) {
        PrintText(FORMAT_MSG(STORE_IMPORT_EXISTS, storePath.c_str()));
        failures++;
        continue;
      }
      if (!ReadHostFile(file, data)) {
        std::string text = FORMAT_MSG(STORE_IMPORT_CANNOT_READ, file.c_str());
        RaiseErrnoError("%s", text.c_str());
      }
      PutStoreFile(store, directory, name, data);
      PrintText(FORMAT_MSG(STORE_IMPORT_DONE, file.c_str(), storePath.c_str()));
    } catch (const TException& e) {
      PrintText(e.text + "\n");
      failures++;
    }
    // Wipes the file's bytes from memory once the file is handled, even after a failed read or
    // put.
    OPENSSL_cleanse(data.data(), data.size());
  }
  // One Sync after all the files; any counted failure still gives exit code 1.
  store.Sync();
  return failures > 0 ? 1 : 0;
}

}  // namespace

int StoreInitMain(const std::string& home) {
  return ReportingErrors([&] { return StoreInit(home); });
}

int StoreExportMain(const std::string& home, const std::string& target) {
  return ReportingErrors([&] { return StoreExport(home, target); });
}

int StoreUpgradeMain(const std::string& home) {
  return ReportingErrors([&] { return StoreUpgrade(home); });
}

int StoreImportMain(const std::string& home, const std::vector<std::string>& files) {
  return ReportingErrors([&] { return StoreImport(home, files); });
}

}  // namespace talvine

