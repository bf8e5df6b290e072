#include "script/script_host.h"

#include <poll.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/exception.h"
#include "script/script_engine.h"

namespace talvine {

namespace {

// How long a session that ends waits for its script to notice.
constexpr int kEndGraceMillis = 2000;

std::string ReadScriptFile(const std::string& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) RaiseError("TActiveScripter::Run. Can not start script.");
  std::ifstream in(file, std::ios::binary);
  if (!in) RaiseError("TActiveScripter::Run. Can not start script.");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) RaiseError("TActiveScripter::Run. Can not start script.");
  return text;
}

}  // namespace

TScriptStartThread::TScriptStartThread(std::shared_ptr<TComTalvine> ta, std::string file)
    : ta(std::move(ta)), file(std::move(file)) {}

int TScriptStartThread::Run() {
  std::unique_ptr<TScriptEngine> engine;
  try {
    engine = CreateScriptEngine(file, *ta);
  } catch (const TException& e) {
    SetError(e.text);
  } catch (...) {
  }
  // The session waits for this without a limit, also when there is no
  // engine.
  started.Fire();
  if (!engine) return 0;
  try {
    // Errors name the script by its file name; the directory only makes
    // them longer.
    engine->Run(ReadScriptFile(file), std::filesystem::path(file).filename().string());
    engine->FireStart();
  } catch (const TException& e) {
    SetError(e.text);
  } catch (...) {
    // The session has gone (TScriptStopped); nobody is left to tell.
  }
  return 0;
}

void TScriptStartThread::SetError(const std::string& text) {
  std::lock_guard<std::mutex> guard(error_mutex);
  error = text;
}

std::string TScriptStartThread::ErrorText() {
  std::lock_guard<std::mutex> guard(error_mutex);
  return error;
}

TScriptHook::TScriptHook(TScriptTarget& target, const std::string& file)
    : ta(std::make_shared<TComTalvine>(target)), thread(std::make_unique<TScriptStartThread>(ta, file)) {
  thread->Start();
  thread->started.Wait(-1);
}

TScriptHook::~TScriptHook() {
  // A script that has ended makes no more calls; the session may be
  // holding its own locks here then (the pump), so none is taken.
  if (thread->HasEnded()) return;
  ta->Detach();
  pollfd end = {thread->EndHandle(), POLLIN, 0};
  while (!thread->HasEnded() && poll(&end, 1, kEndGraceMillis) < 0 && errno == EINTR) {
  }
  // A script that holds on past the grace period only has its own objects
  // left; its thread object must outlive it, so it is let go.
  if (!thread->HasEnded()) static_cast<void>(thread.release());
}

bool TScriptHook::Received(const uint8_t* bytes, size_t length, std::string& error) {
  if (!thread->HasEnded()) {
    ta->AppendReceived(bytes, length);
    return false;
  }
  error = thread->ErrorText();
  return true;
}

}  // namespace talvine
