// The encrypted store: opening a store of the current format (the password
// turned into the key included), and 64 MiB of session log appended through
// the store and read back, in the first format and in the current one.
// Bytes per second are the figures to compare between the two formats.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/catalogue.h"
#include "store/encrypted_store.h"
#include "store/process_store.h"
#include "store/store_create.h"

using namespace talvine;

namespace {

constexpr size_t kLogSize = 64u << 20;
constexpr size_t kChunk = 16384;  // what a busy session hands the log at a time
constexpr const char* kPassword = "bench password";

struct TBenchDir {
  TBenchDir() {
    char pattern[] = "/tmp/talvine-bench-store-XXXXXX";
    dir = mkdtemp(pattern) ? pattern : "/tmp";
    LoadCatalogue("TAEng.lng");
  }
  ~TBenchDir() { std::filesystem::remove_all(dir); }
  std::string dir;
};

const std::string& Dir() {
  static TBenchDir dir;
  return dir.dir;
}

std::string MakeStore(int version) {
  const std::string path = Dir() + "/v" + std::to_string(version) + ".sge";
  std::filesystem::remove(path);
  if (version == 1)
    CreateFirstVersionStoreFile(path, kPassword);
  else
    CreateStoreFile(path, kPassword);
  return path;
}

void BM_StoreOpen(benchmark::State& state) {
  const std::string path = MakeStore(2);
  for (auto _ : state) {
    TEncryptedStore store;
    store.Open(path, kPassword);
  }
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreLogAppend(benchmark::State& state) {
  const int version = static_cast<int>(state.range(0));
  const std::string chunk(kChunk, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = MakeStore(version);
    TEncryptedStore& store = ProcessStore();
    store.Open(path, kPassword);
    store.MakeDirectories("/logs");
    state.ResumeTiming();
    for (size_t done = 0; done < kLogSize; done += kChunk) AppendToStoreLog("host.log", chunk.data(), chunk.size());
    state.PauseTiming();
    store.Close();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogSize));
}
BENCHMARK(BM_StoreLogAppend)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_StoreLogRead(benchmark::State& state) {
  const int version = static_cast<int>(state.range(0));
  const std::string path = MakeStore(version);
  {
    TEncryptedStore& store = ProcessStore();
    store.Open(path, kPassword);
    store.MakeDirectories("/logs");
    const std::string chunk(kChunk, 'x');
    for (size_t done = 0; done < kLogSize; done += kChunk) AppendToStoreLog("host.log", chunk.data(), chunk.size());
    store.Close();
  }
  TEncryptedStore store;
  store.Open(path, kPassword);
  std::string buffer(kChunk, '\0');
  for (auto _ : state) {
    StoreFile file = store.OpenFile("/logs/host.log");
    size_t total = 0;
    while (size_t got = store.ReadFile(file, buffer.data(), buffer.size())) total += got;
    if (total != kLogSize) state.SkipWithError("the log came back short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogSize));
}
BENCHMARK(BM_StoreLogRead)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
