/*
 * Prepares the argument pointers and directory string before the fork, so the child only sets its
 * streams, changes directory and execs. The parent gets the process id at once, and waitExit uses
 * it to reap the child. A failing child leaves by _exit, so the parent's exit handlers and
 * buffered output do not run twice.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace nimbrel::testing {
namespace {

// In the child: makes `target` what `from` says; false when it cannot.
bool setUp(int target, int from) {
  if (from == kInherit) return true;
  if (from == kDevNull) {
    from = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (from < 0) return false;
  }
  return ::dup2(from, target) >= 0;
}

}  // namespace

pid_t spawn(const spawnSpec& s) {
  // The pointers in `argv` lead into these strings, so this copy must stay unchanged until exec.
  std::vector<std::string> store = s.argv;
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string cwd = s.cwd.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  if (s.defaultSigpipe) ::signal(SIGPIPE, SIG_DFL);
  if (!setUp(0, s.in) || !setUp(1, s.out) || !setUp(2, s.err)) ::_exit(127);
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
  if (s.searchPath) {
    ::execvp(argv[0], argv.data());
  } else {
    ::execv(argv[0], argv.data());
  }
  ::_exit(127);
}

int waitExit(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by signal 9 gives 137.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace nimbrel::testing
