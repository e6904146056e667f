// Starting a program as a child process with its standard streams set up: the
// one fork and exec of the tests.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testing {

// What a standard stream of the child is: a descriptor of the parent, handed
// over (its close-on-exec flag does not pass on), or one of these.
inline constexpr int kDevNull = -1;  // /dev/null
inline constexpr int kInherit = -2;  // the parent's own stream

struct spawnSpec {
  std::vector<std::string> argv{};  // argv[0]: the program's path (or name, with `searchPath`)
  int in = kInherit;
  int out = kInherit;
  int err = kInherit;
  std::filesystem::path cwd{};   // empty: the parent's working directory
  bool searchPath = false;       // look argv[0] up on PATH
  bool defaultSigpipe = false;   // SIGPIPE back to its default action before exec
};

// Forks and execs as `s` says and returns the child's process id; a child that
// cannot set up its streams, change directory or exec exits with status 127.
// Throws when it cannot fork. Allocates nothing in the child, so it is safe in a
// process with threads.
pid_t spawn(const spawnSpec& s);

// Waits for `pid` to end: its exit status, or 128 plus the signal that ended it.
int waitExit(pid_t pid);

}  // namespace nimbrel::testing
