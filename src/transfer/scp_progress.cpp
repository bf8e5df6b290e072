/*
 * Prints the copy's progress table and keeps its totals, as the callback the filers report to.
 * OnBeginFile names a file, and OnStart resets the per-file counters and adds to the totals.
 * OnProgress redraws the line in place when `redraw` is set, and OnEndFile prints the final line
 * and tells both hooks. Summary reports count, size, time and rate from the first OnStart on.
 */
#include "transfer/scp_progress.h"

#include <cstdio>

#include "foundation/messages.h"
#include "transfer/peer_text.h"

namespace talvine {

TScpProgress::TScpProgress(bool redraw) : redraw(redraw) {}

double TScpProgress::Seconds(Clock::time_point from) const {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void TScpProgress::PrintHead() {
  std::printf("%-25.25s | %13s | %11s | %13s | %5s\n", "File name", "Size", "CPS", "Time", "Prog.");
  std::fflush(stdout);
}

// Names come from the host: the terminal sees no control character of theirs.
void TScpProgress::OnBeginFile(const std::string& name, const std::string& localPath) {
  fileName = PrintableText(name);
  // Uploads pass an empty path, so the hook is not called for them here.
  if (onLocalFile && !localPath.empty()) onLocalFile(localPath);
}

void TScpProgress::OnRefusedName(const std::string& name) {
  OnError(FORMAT_MSG(SCP_ERROR_REFUSED_NAME, PrintableText(name).c_str()));
}

void TScpProgress::OnError(const std::string& text) {
  incomplete = true;
  // stdout is flushed first so the error appears after the progress lines already written.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", PrintableText(text).c_str());
  std::fflush(stderr);
}

void TScpProgress::OnStart(uint64_t size) {
  // Only the first file sets `start`, so the summary's time covers the whole copy.
  if (!started) start = Clock::now();
  started = true;
  totalBytes += size;
  fileCount++;
  fileStart = Clock::now();
  fileSize = size;
  fileDone = 0;
}

std::string TScpProgress::Line(bool final) const {
  const double elapsed = Seconds(fileStart);
  // Under a millisecond, the elapsed time is not used as a divisor and the bytes done stand as the
  // rate.
  const double rate = elapsed > 0.001 ? static_cast<double>(fileDone) / elapsed : static_cast<double>(fileDone);
  // Small files in bytes: "0 kB" would say nothing was copied.
  const bool bytes = fileDone < 1024;
  // For example, 3000 bytes done in 2 s show as "2 kB" at 1.5 kB/s.
  std::string line = FormatText("%-25.25s | %10llu %s | %6.1f kB/s", fileName.c_str(),
                                static_cast<unsigned long long>(bytes ? fileDone : fileDone / 1024),
                                bytes ? "B " : "kB", rate / 1024);
  if (final) return line;
  const uint64_t left = fileSize - fileDone;
  // Below 1 B/s, the bytes left are taken as seconds; 3000000 bytes left at 1500 B/s give 2000 s,
  // shown as 00:33:20.
  const uint64_t eta = rate >= 1 ? static_cast<uint64_t>(static_cast<double>(left) / rate) : left;
  const std::string etaText = FormatText("%02llu:%02llu:%02llu", static_cast<unsigned long long>(eta / 3600),
                                         static_cast<unsigned long long>(eta % 3600 / 60),
                                         static_cast<unsigned long long>(eta % 60));
  // An empty file counts as 100% done.
  const int percent = fileSize == 0 ? 100 : static_cast<int>(fileDone * 100.0 / static_cast<double>(fileSize));
  return line + FormatText(" | ETA: %8s | %3d%%", etaText.c_str(), percent);
}

void TScpProgress::OnProgress(uint64_t done) {
  fileDone = done;
  if (!redraw) return;
  // Redrawn a few times a second: the terminal need not see every block.
  const auto now = Clock::now();
  // The line for the last byte is always drawn, however soon it comes after the previous one.
  if (now - lastDraw < std::chrono::milliseconds(100) && done != fileSize) return;
  lastDraw = now;
  std::printf("\r%s", Line(false).c_str());
  std::fflush(stdout);
}

void TScpProgress::OnEndFile() {
  // An empty path tells the hook the file is complete, before its final line is printed.
  if (onLocalFile) onLocalFile(std::string());
  const std::string line = Line(true);
  // The redrawn line may have been longer: clear the rest of it.
  std::printf(redraw ? "\r%s\033[K\n" : "%s\n", line.c_str());
  std::fflush(stdout);
  if (onFileLine) onFileLine(line + FormatText(" | in %.2f second(s)", Seconds(fileStart)));
}

std::string TScpProgress::Summary() const {
  const double seconds = started ? Seconds(start) : 0.0;
  const double kilobytes = static_cast<double>(totalBytes) / 1024;
  // Totals under 1024 bytes are given in bytes, larger ones in whole kB.
  const std::string size = totalBytes < 1024
                               ? FORMAT_MSG(SCP_STAT_BYTES, static_cast<long long>(totalBytes))
                               : FORMAT_MSG(SCP_STAT_SIZE, static_cast<long long>(totalBytes / 1024));
  return FORMAT_MSG(SCP_STAT_COUNT, static_cast<long long>(fileCount)) + size + FORMAT_MSG(SCP_STAT_TIME, seconds) +
         FORMAT_MSG(SCP_STAT_CPS, seconds > 0 ? kilobytes / seconds : 0.0);
}

}  // namespace talvine
