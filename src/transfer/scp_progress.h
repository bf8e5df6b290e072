// The copy command's table: a progress line per file, redrawn in place on
// a terminal, its final form, and the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "transfer/filer.h"

namespace talvine {

class TScpProgress : public TFilerCallback {
 public:
  explicit TScpProgress(bool redraw);

  void PrintHead();
  // The file the next OnStart belongs to; `localPath` is being written.
  void OnBeginFile(const std::string& name, const std::string& localPath) override;
  void OnStart(uint64_t size) override;
  void OnProgress(uint64_t done) override;
  // Prints the file's final line.
  void OnEndFile() override;
  // Says that the name was skipped; the copy then ends with status 1.
  void OnRefusedName(const std::string& name) override;
  // Says what was not copied; the copy then ends with status 1.
  void OnError(const std::string& text) override;
  // The four summary lines.
  std::string Summary() const;

  uint64_t FileCount() const { return fileCount; }
  // Something was left out: the copy is not complete.
  bool Incomplete() const { return incomplete; }

  // Told each final line (with the file's time) for the log.
  std::function<void(const std::string&)> onFileLine;
  // Told the local file being written, and an empty path once it is whole.
  std::function<void(const std::string&)> onLocalFile;

 private:
  using Clock = std::chrono::steady_clock;
  double Seconds(Clock::time_point from) const;
  std::string Line(bool final) const;

  bool redraw;
  std::string fileName;
  // The time is the copy's, from its first byte: not the login's.
  Clock::time_point start{};
  bool started = false;
  Clock::time_point fileStart = Clock::now();
  Clock::time_point lastDraw{};
  uint64_t totalBytes = 0;
  uint64_t fileCount = 0;
  uint64_t fileSize = 0;
  uint64_t fileDone = 0;
  bool incomplete = false;
};

}  // namespace talvine
