#include "transfer/filer.h"

namespace talvine {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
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
