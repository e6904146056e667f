// Running the real nimbrel binary end to end, and temporary directories.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::testing {

struct runResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs the nimbrel binary with `args`, feeding `input` on standard input.
// `cwd` empty: the test's own working directory.
runResult runNimbrel(const std::vector<std::string>& args, std::string_view input = {},
                     const std::filesystem::path& cwd = {});

// Whether runUnprivileged runs as a user whom permission bits stop: anyone but
// root, and root where setpriv (util-linux) can drop to the user nobody.
bool canRunUnprivileged();
// runNimbrel as that user: as the user nobody when running as root. Whatever it
// must reach has to be open to others then.
runResult runNimbrelUnprivileged(const std::vector<std::string>& args, std::string_view input = {},
                                 const std::filesystem::path& cwd = {});

// Runs `command` (a path, then its arguments) the same way.
runResult runProgram(const std::vector<std::string>& command, std::string_view input = {},
                     const std::filesystem::path& cwd = {});

// The distribution's Python 3, for tests that use its packages (python3-jsonschema,
// python3-prometheus-client).
std::string debianPython();

// A fresh directory removed (with everything inside) at the end of the scope.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
// The permission bits of `p`; throws when it cannot be read.
inline unsigned modeOf(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::status(p).permissions());
}
void writeFile(const std::filesystem::path& p, std::string_view bytes);

// The source tree, for the bundled examples and test data.
std::filesystem::path sourceDir();

}  // namespace nimbrel::testing
