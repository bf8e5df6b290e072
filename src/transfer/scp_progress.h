// The copy command's table: a progress line per file, redrawn in place on
// a terminal, its final form, and the summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "transfer/filer.h"

namespace talvine {

class TScpProgress : public TFilerCallback {
 public:
  explicit TScpProgress(bool redraw);

  void PrintHead();
  // The file the next OnStart belongs to.
  void BeginFile(const std::string& name);
  void OnStart(uint64_t size) override;
  void OnProgress(uint64_t done) override;
  // Says that the name was skipped; the copy then ends with status 1.
  void OnRefusedName(const std::string& name) override;
  // The file's final line, printed and returned (for the log).
  std::string FinishFile();
  // The four summary lines.
  std::string Summary() const;

  uint64_t FileCount() const { return fileCount; }
  bool NamesRefused() const { return namesRefused; }

 private:
  using Clock = std::chrono::steady_clock;
  double Seconds(Clock::time_point from) const;
  std::string Line(bool final) const;

  bool redraw;
  std::string fileName;
  Clock::time_point start = Clock::now();
  Clock::time_point fileStart = Clock::now();
  Clock::time_point lastDraw{};
  uint64_t totalBytes = 0;
  uint64_t fileCount = 0;
  uint64_t fileSize = 0;
  uint64_t fileDone = 0;
  bool namesRefused = false;
};

}  // namespace talvine
