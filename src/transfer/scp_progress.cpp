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
void TScpProgress::BeginFile(const std::string& name) { fileName = PrintableText(name); }

void TScpProgress::OnRefusedName(const std::string& name) {
  namesRefused = true;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", FORMAT_MSG(SCP_ERROR_REFUSED_NAME, PrintableText(name).c_str()).c_str());
  std::fflush(stderr);
}

void TScpProgress::OnStart(uint64_t size) {
  totalBytes += size;
  fileCount++;
  fileStart = Clock::now();
  fileSize = size;
  fileDone = 0;
}

std::string TScpProgress::Line(bool final) const {
  const double elapsed = Seconds(fileStart);
  const double rate = elapsed > 0.001 ? static_cast<double>(fileDone) / elapsed : static_cast<double>(fileDone);
  std::string line = FormatText("%-25.25s | %10llu kB | %6.1f kB/s", fileName.c_str(),
                                static_cast<unsigned long long>(fileDone / 1024), rate / 1024);
  if (final) return line;
  const uint64_t left = fileSize - fileDone;
  const uint64_t eta = rate >= 1 ? static_cast<uint64_t>(static_cast<double>(left) / rate) : left;
  const std::string etaText = FormatText("%02llu:%02llu:%02llu", static_cast<unsigned long long>(eta / 3600),
                                         static_cast<unsigned long long>(eta % 3600 / 60),
                                         static_cast<unsigned long long>(eta % 60));
  const int percent = fileSize == 0 ? 100 : static_cast<int>(fileDone * 100.0 / static_cast<double>(fileSize));
  return line + FormatText(" | ETA: %8s | %3d%%", etaText.c_str(), percent);
}

void TScpProgress::OnProgress(uint64_t done) {
  fileDone = done;
  if (!redraw) return;
  // Redrawn a few times a second: the terminal need not see every block.
  const auto now = Clock::now();
  if (now - lastDraw < std::chrono::milliseconds(100) && done != fileSize) return;
  lastDraw = now;
  std::printf("\r%s", Line(false).c_str());
  std::fflush(stdout);
}

std::string TScpProgress::FinishFile() {
  const std::string line = Line(true);
  // The redrawn line may have been longer: clear the rest of it.
  std::printf(redraw ? "\r%s\033[K\n" : "%s\n", line.c_str());
  std::fflush(stdout);
  return line + FormatText(" | in %lld second(s)", static_cast<long long>(Seconds(fileStart)));
}

std::string TScpProgress::Summary() const {
  const int seconds = static_cast<int>(Seconds(start));
  const long long kilobytes = static_cast<long long>(totalBytes / 1024);
  return FORMAT_MSG(SCP_STAT_COUNT, static_cast<long long>(fileCount)) + FORMAT_MSG(SCP_STAT_SIZE, kilobytes) +
         FORMAT_MSG(SCP_STAT_TIME, seconds) +
         FORMAT_MSG(SCP_STAT_CPS, seconds == 0 ? 0LL : kilobytes / seconds);
}

}  // namespace talvine
