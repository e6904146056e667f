// Embedding nimbrel: de-identify the messages read from standard input and write
// them to standard output, with the same bytes as `nimbrel -salt-file SALT_FILE -`.
//
//   usage: embed SALT_FILE < in.hl7 > out.hl7
//
// Build against an installed nimbrel; find_package(nimbrel) brings the library's
// own dependencies along:
//   find_package(nimbrel REQUIRED)
//   target_link_libraries(app PRIVATE nimbrel::nimbrel)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <nimbrel/nimbrel.hpp>

namespace {

// The whole of `in`, or false after a read error.
bool readAll(std::istream& in, std::string& out) {
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: embed SALT_FILE < in.hl7 > out.hl7\n");
    return 2;
  }
  // In a real deployment the salt comes from a secret store, never from source code.
  // Keep it for the whole project: the same salt links the fakes of every message.
  // Like nimbrel -salt-file, the file's content without its trailing line feeds.
  std::ifstream saltFile(argv[1], std::ios::binary);
  std::string salt;
  if (!saltFile || !readAll(saltFile, salt)) {
    std::fprintf(stderr, "embed: cannot read the salt file %s\n", argv[1]);
    return 1;
  }
  while (!salt.empty() && salt.back() == '\n') salt.pop_back();

  std::string input;
  if (!readAll(std::cin, input)) {
    std::fprintf(stderr, "embed: cannot read standard input\n");
    return 1;
  }
  // Build one deidentifier at start-up and share it: process() is thread-safe.
  const nimbrel::deidentifier scrub(nimbrel::settings{.salt = salt});
  const nimbrel::output out = scrub.process(input);
  if (!out.ok()) {
    std::fprintf(stderr, "embed: %s\n", out.text.c_str());
    return 1;
  }
  std::fwrite(out.bytes.data(), 1, out.bytes.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
