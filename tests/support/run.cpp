/*
 * Runs a program as a child process with its three standard streams on pipes, and returns what it
 * wrote and how it ended. The two nimbrel runners only put a command line together and hand it to
 * `runProgram`, which spawns the child, feeds and drains the pipes from one poll loop, and then
 * waits for the exit. The rest gives tests a scratch directory that is removed with its object,
 * and whole-file reading and writing.
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/spawn.h"

namespace nimbrel::testing {

runResult runNimbrel(const std::vector<std::string>& args, std::string_view input,
                     const std::filesystem::path& cwd) {
  std::vector<std::string> command{NIMBREL_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return runProgram(command, input, cwd);
}

namespace {
constexpr const char* kSetpriv = "/usr/bin/setpriv";
}  // namespace

bool canRunUnprivileged() { return ::geteuid() != 0 || ::access(kSetpriv, X_OK) == 0; }

runResult runNimbrelUnprivileged(const std::vector<std::string>& args, std::string_view input,
                                 const std::filesystem::path& cwd) {
  if (::geteuid() != 0) return runNimbrel(args, input, cwd);
  // setpriv replaces itself with the binary, so the status returned is the binary's own. The
  // groups are cleared because a supplementary group kept from root could still open files.
  std::vector<std::string> command{kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", NIMBREL_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return runProgram(command, input, cwd);
}

runResult runProgram(const std::vector<std::string>& command, std::string_view input,
                     const std::filesystem::path& cwd) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child: a child holding the write end of
  // its own input would never see that input end.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const spawnSpec s{.argv = command, .in = inPipe[0], .out = outPipe[1], .err = errPipe[1], .cwd = cwd,
                    .searchPath = true};
  const pid_t pid = spawn(s);
  // The parent gives up the child's ends at once. A read reports the end of the output only when
  // no write end is left open, the parent's own copy included.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  runResult r;
  std::size_t written = 0;
  if (input.empty()) close(inPipe[1]);
  bool inOpen = !input.empty();
  bool outOpen = true, errOpen = true;
  // A child may exit before it has read all its input; with the signal ignored, the write fails
  // with EPIPE instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  char buf[1 << 16];
  while (outOpen || errOpen) {
    // Rebuilt each round, as closed streams drop out: with only standard error left, `errIdx` is 0
    // and the other two stay -1.
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { outIdx = n; fds[n++] = {outPipe[0], POLLIN, 0}; }
    if (errOpen) { errIdx = n; fds[n++] = {errPipe[0], POLLIN, 0}; }
    if (inOpen) { inIdx = n; fds[n++] = {inPipe[1], POLLOUT, 0}; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t k = read(fd, buf, sizeof buf);
      if (k <= 0) { open = false; close(fd); } else dst.append(buf, static_cast<std::size_t>(k));
    };
    drain(outIdx, outPipe[0], r.out, outOpen);
    drain(errIdx, errPipe[0], r.err, errOpen);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::size_t chunk = std::min<std::size_t>(input.size() - written, 1 << 16);
      const ssize_t k = write(inPipe[1], input.data() + written, chunk);
      // The child no longer reads. Counting the input as fully written closes the pipe below, and
      // its output is still collected.
      if (k < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (k > 0) written += static_cast<std::size_t>(k);
      if (written >= input.size()) { inOpen = false; close(inPipe[1]); }
    }
  }
  // The child closed both outputs before taking all its input. Closing the pipe lets it see the
  // end of input, so that the wait below can finish.
  if (inOpen) close(inPipe[1]);
  r.status = waitExit(pid);
  return r;
}

tempDir::tempDir() {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and `tmpl` then holds
  // the real name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "nimbrel-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

tempDir::~tempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so the permissions added here
    // are in time for it. Symlinks are skipped because changing one would change its target,
    // perhaps outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + p.string());
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path sourceDir() { return NIMBREL_SOURCE_DIR; }

std::string debianPython() {
  // The distribution's interpreter, with the distribution's modules; the one first
  // on PATH may be another (pyenv, a virtual environment) without them.
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

}  // namespace nimbrel::testing
