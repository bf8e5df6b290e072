// Runs the talvine executable the way a user would from a shell that is not
// a terminal: standard input from a given text, output captured.
#pragma once

#include <string>
#include <vector>

namespace talvine::testing {

struct TProgramResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
  std::string errors;  // standard error, when asked for apart
};

// Runs build/src/app/talvine with `args`, TALVINE_HOME set to `home` and
// `input` fed to standard input (then end of file). With `split_errors`
// standard error is kept apart in `errors`.
TProgramResult RunTalvine(const std::vector<std::string>& args, const std::string& home,
                          const std::string& input = "", const std::string& cwd = "", bool split_errors = false);

// A fresh private directory under the system's temporary folder, removed by
// the destructor.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::string& path() const { return dir; }

 private:
  std::string dir;
};

}  // namespace talvine::testing
