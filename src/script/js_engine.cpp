// Duktape behind "TA". Duktape has no module loader and no way to reach
// files or programs; the script gets the language's own objects and TA.
// Duktape reports errors by longjmp, so the functions it calls coerce their
// arguments before any C++ object lives and throw only from a frame that
// holds none. What the heap allocates is bounded, and Talvine drives the
// heap only inside protected calls, so that no error (memory running out, a
// getter that throws) reaches Duktape's fatal handler, which aborts.
#include <duktape.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "script/script_engine.h"
#include "script/script_memory.h"

namespace talvine {
namespace {

// The heap's user data: the TA its functions reach, and its memory.
struct TJsHeap {
  TComTalvine* ta;
  TScriptMemory memory;
};

}  // namespace
}  // namespace talvine

// Asked by the interpreter between instructions: true ends the script with
// an error that a catch cannot hold off, since it is raised again at once.
extern "C" int talvine_duk_interrupted(void* udata) {
  return udata && static_cast<const talvine::TJsHeap*>(udata)->ta->Stopped() ? 1 : 0;
}

namespace talvine {
namespace {

// Duktape does not say how large a block is when it frees or moves it:
// each block carries its size in front.
struct alignas(std::max_align_t) TBlockHeader {
  size_t size;
};

void* Reallocate(void* udata, void* block, duk_size_t size) {
  TScriptMemory& memory = static_cast<TJsHeap*>(udata)->memory;
  TBlockHeader* header = block ? static_cast<TBlockHeader*>(block) - 1 : nullptr;
  const size_t old_size = header ? header->size : 0;
  if (size == 0) {
    std::free(header);
    memory.Release(old_size);
    return nullptr;
  }
  if (size > SIZE_MAX - sizeof(TBlockHeader) || !memory.Resize(old_size, size)) return nullptr;
  auto* moved = static_cast<TBlockHeader*>(std::realloc(header, sizeof(TBlockHeader) + size));
  if (!moved) {
    if (size > old_size) memory.Resize(size, old_size);
    return nullptr;
  }
  moved->size = size;
  return moved + 1;
}

void* Allocate(void* udata, duk_size_t size) { return Reallocate(udata, nullptr, size); }

void Free(void* udata, void* block) {
  if (block) Reallocate(udata, block, 0);
}

TComTalvine& TaOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<TJsHeap*>(functions.udata)->ta;
}

std::string TextArgument(duk_context* ctx, duk_idx_t index) {
  if (duk_is_null_or_undefined(ctx, index)) return {};
  duk_size_t length = 0;
  const char* text = duk_get_lstring(ctx, index, &length);
  return text ? std::string(text, length) : std::string();
}

// Turns the given arguments to strings (which may run script code and
// throw), leaving absent ones alone.
void CoerceTexts(duk_context* ctx, duk_idx_t first, duk_idx_t last) {
  const duk_idx_t top = duk_get_top(ctx);
  for (duk_idx_t i = first; i <= last && i < top; ++i)
    if (!duk_is_null_or_undefined(ctx, i)) duk_to_string(ctx, i);
}

// Runs one call into TA: its result count, or -1 with an error pushed.
template <typename Call>
duk_ret_t CallTa(duk_context* ctx, Call call) {
  try {
    return call(TaOf(ctx));
  } catch (const TException& e) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", e.text.c_str());
  } catch (const TScriptStopped&) {
    duk_push_error_object(ctx, DUK_ERR_ERROR, "the session has ended");
  } catch (const std::exception& e) {
    // Nothing may unwind through the interpreter's C frames.
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", e.what());
  }
  return -1;
}

duk_ret_t Finish(duk_context* ctx, duk_ret_t result) { return result < 0 ? duk_throw(ctx) : result; }

// Msg and Send: one text, no result.
duk_ret_t TextCall(duk_context* ctx, void (TComTalvine::*method)(const std::string&)) {
  return CallTa(ctx, [&](TComTalvine& ta) {
    (ta.*method)(TextArgument(ctx, 0));
    return 0;
  });
}

duk_ret_t JsMsg(duk_context* ctx) {
  CoerceTexts(ctx, 0, 0);
  return Finish(ctx, TextCall(ctx, &TComTalvine::Msg));
}

duk_ret_t JsSend(duk_context* ctx) {
  CoerceTexts(ctx, 0, 0);
  return Finish(ctx, TextCall(ctx, &TComTalvine::Send));
}

duk_ret_t WaitCall(duk_context* ctx, int timeout) {
  return CallTa(ctx, [&](TComTalvine& ta) {
    std::vector<std::string> strings;
    for (int i = 1; i <= TComTalvine::kMaxWaitStrings; ++i) strings.push_back(TextArgument(ctx, i));
    duk_push_int(ctx, ta.Wait(timeout, strings));
    return 1;
  });
}

duk_ret_t JsWait(duk_context* ctx) {
  const int timeout = duk_to_int(ctx, 0);
  CoerceTexts(ctx, 1, TComTalvine::kMaxWaitStrings);
  return Finish(ctx, WaitCall(ctx, timeout));
}

duk_ret_t SleepCall(duk_context* ctx, int millis) {
  return CallTa(ctx, [&](TComTalvine& ta) {
    ta.Sleep(millis);
    return 0;
  });
}

duk_ret_t JsSleep(duk_context* ctx) {
  const int millis = duk_to_int(ctx, 0);
  return Finish(ctx, SleepCall(ctx, millis));
}

// The script's text, compiled and run (inside duk_safe_call).
struct TSource {
  const std::string& text;
  const std::string& name;
};

duk_ret_t RunSource(duk_context* ctx, void* udata) {
  const TSource& source = *static_cast<const TSource*>(udata);
  duk_push_lstring(ctx, source.text.data(), source.text.size());
  duk_push_lstring(ctx, source.name.data(), source.name.size());
  duk_compile(ctx, 0);
  duk_call(ctx, 0);
  return 0;
}

// The script's TA_Start, when it has one (inside duk_safe_call).
duk_ret_t RunStart(duk_context* ctx, void*) {
  if (duk_get_global_string(ctx, "TA_Start") && duk_is_function(ctx, -1)) duk_call(ctx, 0);
  return 0;
}

// The text of the error on the stack top, popped.
std::string TakeError(duk_context* ctx) {
  const std::string text = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  return text;
}

class TJsEngine : public TScriptEngine {
 public:
  explicit TJsEngine(TComTalvine& ta)
      : ta(ta), heap{&ta, TScriptMemory()}, ctx(duk_create_heap(Allocate, Reallocate, Free, &heap, nullptr)) {
    if (!ctx) RaiseError("TActiveScripter::TActiveScripter. Can not init script engine.");
    const duk_function_list_entry methods[] = {
        {"Msg", JsMsg, 1}, {"Wait", JsWait, DUK_VARARGS}, {"Send", JsSend, 1}, {"Sleep", JsSleep, 1},
        {nullptr, nullptr, 0}};
    duk_push_object(ctx);
    duk_put_function_list(ctx, -1, methods);
    duk_push_int(ctx, ta.SessionCount());
    duk_put_prop_string(ctx, -2, "SessionCount");
    duk_put_global_string(ctx, "TA");
  }
  ~TJsEngine() override { duk_destroy_heap(ctx); }

  void Run(const std::string& text, const std::string& name) override {
    TSource source{text, name};
    Call(RunSource, &source);
  }

  void FireStart() override { Call(RunStart, nullptr); }

 private:
  void Call(duk_safe_call_function function, void* udata) {
    if (duk_safe_call(ctx, function, udata, 0, 1) != DUK_EXEC_SUCCESS) Fail();
    duk_pop(ctx);
  }

  [[noreturn]] void Fail() {
    const std::string text = TakeError(ctx);
    if (heap.memory.LimitReached() && !ta.Stopped()) RaiseScriptMemoryError(heap.memory, text.c_str());
    RaiseScriptError(ta, text.c_str());
  }

  TComTalvine& ta;
  TJsHeap heap;
  duk_context* ctx;
};

}  // namespace

std::unique_ptr<TScriptEngine> CreateJsEngine(TComTalvine& ta) { return std::make_unique<TJsEngine>(ta); }

}  // namespace talvine
