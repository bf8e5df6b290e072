// Duktape behind "TA". Duktape has no module loader and no way to reach
// files or programs; the script gets the language's own objects and TA.
// Duktape reports errors by longjmp, so the functions it calls coerce their
// arguments before any C++ object lives and throw only from a frame that
// holds none.
#include <duktape.h>

#include <exception>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "script/script_engine.h"

// Asked by the interpreter between instructions: true ends the script with
// an error that a catch cannot hold off, since it is raised again at once.
extern "C" int talvine_duk_interrupted(void* udata) {
  return udata && static_cast<const talvine::TComTalvine*>(udata)->Stopped() ? 1 : 0;
}

namespace talvine {
namespace {

TComTalvine& TaOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return *static_cast<TComTalvine*>(functions.udata);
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

// The text of the error on the stack top, popped.
std::string TakeError(duk_context* ctx) {
  const std::string text = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  return text;
}

class TJsEngine : public TScriptEngine {
 public:
  explicit TJsEngine(TComTalvine& ta) : ta(ta), ctx(duk_create_heap(nullptr, nullptr, nullptr, &ta, nullptr)) {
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
    duk_push_lstring(ctx, text.data(), text.size());
    duk_push_string(ctx, name.c_str());
    if (duk_pcompile(ctx, 0) != 0) Fail();
    Call();
  }

  void FireStart() override {
    if (!duk_get_global_string(ctx, "TA_Start") || !duk_is_function(ctx, -1)) {
      duk_pop(ctx);
      return;
    }
    Call();
  }

 private:
  // Calls the function on the stack top.
  void Call() {
    if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) Fail();
    duk_pop(ctx);
  }

  [[noreturn]] void Fail() { RaiseScriptError(ta, TakeError(ctx).c_str()); }

  TComTalvine& ta;
  duk_context* ctx;
};

}  // namespace

std::unique_ptr<TScriptEngine> CreateJsEngine(TComTalvine& ta) { return std::make_unique<TJsEngine>(ta); }

}  // namespace talvine
