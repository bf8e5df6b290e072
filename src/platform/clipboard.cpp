/*
 * Holds the process-wide clipboard text and an optional sink behind one mutex. SetClipboardText
 * copies the sink under the lock and calls it only after releasing it, so the sink may read the
 * clipboard or replace itself without deadlock.
 */
#include "platform/clipboard.h"

#include <mutex>

namespace talvine {

namespace {
std::mutex clipboard_mutex;
std::string clipboard_text;
std::function<void(const std::string&)> clipboard_sink;
}  // namespace

void SetClipboardText(const std::string& text) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(clipboard_mutex);
    clipboard_text = text;
    sink = clipboard_sink;
  }
  if (sink) sink(text);
}

std::string ClipboardText() {
  std::lock_guard<std::mutex> lock(clipboard_mutex);
  return clipboard_text;
}

void SetClipboardSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(clipboard_mutex);
  clipboard_sink = std::move(sink);
}

}  // namespace talvine
