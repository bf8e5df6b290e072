/*
 * Gives each test a private temporary directory, writes scripts into it, and runs a script file
 * through the engine chosen for it, turning any TException into returned text.
 */
#include "script_fixture.h"

#include <fstream>

#include "foundation/exception.h"
#include "peers/ssh_peers.h"

namespace talvine::test {

ScriptTest::ScriptTest() : dir(MakeTempDir("talvine-script")) {}

ScriptTest::~ScriptTest() {
  ta->Detach();
  RemoveTree(dir);
}

std::string ScriptTest::WriteScript(const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string ScriptTest::RunScript(const std::string& file) {
  try {
    std::unique_ptr<TScriptEngine> engine = CreateScriptEngine(file, *ta);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Global code runs first, then FireStart calls the Start handler, so a throw from either
    // becomes the returned text.
    engine->Run(text, file);
    engine->FireStart();
  } catch (const TException& e) {
    return e.text;
  }
  return {};
}

}  // namespace talvine::test
