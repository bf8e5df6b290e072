/*
 * Starts the built talvine executable in a child process joined by three pipes, feeds the given
 * text to its standard input and then closes it, reads standard output and, when asked, standard
 * error apart, and reaps the child for its exit code. TTempDir gives each run a private directory
 * and removes it with its contents.
 */
#include "run_program.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace talvine::testing {

TProgramResult RunTalvine(const std::vector<std::string>& args, const std::string& home,
                          const std::string& input, const std::string& cwd, bool split_errors) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // A failed pipe returns a default TProgramResult, whose exit_code is -1.
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    // Without split_errors, descriptor 2 shares the output pipe, so error text lands in output in
    // the order it was written.
    dup2(split_errors ? err_pipe[1] : out_pipe[1], 2);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TALVINE_HOME", home.c_str(), 1);
    const std::string exe = std::string(TALVINE_BINARY_DIR) + "/src/app/talvine";
    std::vector<char*> argv{const_cast<char*>("talvine")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // This is reached only when execv fails; 127 then shows as the exit code, as 126 does for a
    // failed chdir.
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
  }
  // Closing the write end gives the child end of file, so a program that reads until its input
  // ends can go on.
  close(in_pipe[1]);
  TProgramResult result;
  char buf[4096];
  for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  // Small texts only: what the program writes there fits the pipe.
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) result.errors.append(buf, static_cast<size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvine-test-XXXXXX").string();
  dir = mkdtemp(pattern.data()) ? pattern : std::string();
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

}  // namespace talvine::testing
