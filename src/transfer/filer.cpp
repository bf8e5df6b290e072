/*
 * Checks listed names and keeps a per-path cache of listings in front of the subclass's
 * ListRemote. List serves repeated paths from `cache`, Lookup finds one path through its parent's
 * List, and Invalidate drops keys after changes. GetFiles brackets each Get with the callback's
 * begin and end.
 */
#include "transfer/filer.h"

#include "foundation/exception.h"

namespace talvine {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool IsPrintableName(const std::string& name) {
  if (!IsPlainName(name)) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool TFiler::Lookup(const std::string& path, TFileEntry& out) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  // A path with no slash, or "/" itself, has no parent to list and is not found.
  if (slash == std::string::npos || slash + 1 == trimmed.size()) return false;
  TFileList list;
  try {
    List(list, slash == 0 ? std::string("/") : trimmed.substr(0, slash));
  } catch (const TException&) {
    return false;
  }
  for (const TFileEntry& entry : list) {
    if (entry.name != trimmed.substr(slash + 1)) continue;
    out = entry;
    return true;
  }
  return false;
}

void TFiler::List(TFileList& out, const std::string& path) {
  auto it = cache.find(path);
  if (it != cache.end()) {
    out = it->second;
    return;
  }
  out.clear();
  TFileList listed;
  ListRemote(listed, path);
  cache[path] = listed;
  out = std::move(listed);
}

void TFiler::GetFiles(const std::vector<TFileCopy>& copies) {
  for (const TFileCopy& copy : copies) {
    if (callback != nullptr) callback->OnBeginFile(copy.name, copy.local);
    Get(copy.remote, copy.local);
    if (callback != nullptr) callback->OnEndFile();
  }
}

void TFiler::Invalidate(const std::string& path) {
  for (;;) {
    auto it = cache.begin();
    while (it != cache.end() && !(it->first.size() != path.size() && it->first.find(path) != std::string::npos)) ++it;
    if (it == cache.end()) break;
    cache.erase(it);
  }
  cache.erase(path);
}

}  // namespace talvine
