// Any text as a site rules file: a rule table or one clear error, never a crash
// or a hang. A table read is built into a rule set and printed; an error is one
// line that names the file, and nothing of the text it refused is kept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nimbrel/nimbrel.hpp"
#include "scrub/rules/rules.h"
#include "scrub/rules/rulesfile.h"

namespace {

using namespace nimbrel;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_rules: invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const deidentifier d({.salt = "s", .rules = std::string(text), .rulesName = "f.toml"});
  const status& refused = d.check();
  const std::string& err = refused.text;
  if (refused.ok()) {
    // A table was read: it prints, and it de-identifies a message.
    require(!d.ruleTable().empty(), "empty rule table");
    const output out = d.process("MSH|^~\\&|A|B|C|D|20240312||ADT^A01|1|P|2.5.1\rPID|1||123^^^GH^MR||X^Y||19870614\r");
    require(out.ok(), "a message failed under a table that was read");
    return 0;
  }
  require(refused.kind == errorKind::badRules, "a refused table is not badRules");
  require(err.rfind("f.toml", 0) == 0, "the error does not name the file");
  require(err.find('\n') == std::string::npos && err.find('\r') == std::string::npos, "the error is not one line");
  const output out = d.process("MSH|^~\\&|A\r");
  require(out.kind == refused.kind && out.text == err && out.bytes.empty(), "a refused table still processed");
  return 0;
}
