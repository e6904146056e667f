// Embedding nimbrel: de-identify a message held in memory and print it.
//
// Build against an installed nimbrel:
//   find_package(nimbrel REQUIRED)
//   target_link_libraries(app PRIVATE nimbrel::nimbrel)
#include <cstdio>
#include <string>
#include <string_view>

#include <nimbrel/nimbrel.hpp>

namespace {

// A made-up admission; HL7 ends segments with a carriage return.
constexpr std::string_view kMessage =
    "MSH|^~\\&|ADMIT|EXAMPLE HOSPITAL|LAB|EXAMPLE HOSPITAL|20240312083000||ADT^A01|MSG0001|P|2.5.1\r"
    "PID|1||884422^^^EH^MR||RIVERS^NORA^J||19790305|F|||27 Quarry Ln^^Ashford^VT^05301||"
    "^PRN^PH^^1^802^5550142|||||ACC7731|123-45-6789||||Ashford\r"
    "NTE|1||Nora Rivers called about MRN 884422.\r";

}  // namespace

int main() {
  // In a real deployment the salt comes from a secret store, never from source code.
  // Keep it for the whole project: the same salt links the fakes of every message.
  const nimbrel::deidentifier scrub(nimbrel::settings{.salt = "example salt, use your own secret"});

  const nimbrel::output out = scrub.process(kMessage);
  if (!out.ok()) {
    std::fprintf(stderr, "embed: %s\n", out.text.c_str());
    return 1;
  }
  // One segment per line on the terminal.
  std::string shown = out.bytes;
  for (char& c : shown)
    if (c == '\r') c = '\n';
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  return 0;
}
