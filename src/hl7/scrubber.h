// The de-identifier's entry: a run's settings (`scrubber`) and the context of one
// message (`msg`). No I/O and no exits: failures are values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scrub/keyed.h"
#include "scrub/rules.h"

namespace nimbrel {

inline constexpr std::string_view errNoMessage = "no HL7 message found, nothing written";

// The result of `process`: the output bytes, or an error text.
struct result {
  std::string bytes;
  std::string err;
  bool ok() const { return err.empty(); }
};

struct msg;
class textMatcher;  // the free-text matcher of one message

struct scrubber {
  std::string salt;
  bool providers = false;
  bool keepAcc = false;

  generator rng(std::string_view tag, std::string_view value) const {
    return generator(seedFor(salt, tag, value));
  }
  // `header` is an MSH segment from its "M" on (terminator included), or empty.
  msg newMsg(std::string_view header) const;
  // A byte buffer in; the de-identified buffer, or errNoMessage.
  result process(std::string_view in) const;
};

struct msg {
  const scrubber* d = nullptr;
  char fs = '|';
  char comp = '^';
  char rep = '~';
  char esc = '\\';
  char sub = '&';
  // Replacement memory: trimmed, upper-cased replaced value -> its replacement.
  std::unordered_map<std::string, std::string> repl;
  // Built from `repl` by the first free-text field that needs it.
  std::shared_ptr<textMatcher> re;

  void note(std::string_view value, std::string_view replacement, std::size_t minLen);

  // One segment in one pass (false: every kind but free text; true: free text only).
  std::string segment(std::string_view seg, bool secondPass);
  // The same into `out`; false, with `out` unspecified, when nothing changes.
  bool rewriteSegment(std::string_view seg, bool secondPass, std::string& out);
  std::string field(kind k, std::string_view f);
  void appendField(kind k, std::string_view f, std::string& out);
  std::string one(kind k, std::string_view r);

  // Identifiers and codes.
  std::string scramble(std::string_view tag, std::string_view value) const;
  std::string id(std::string_view tag, std::string_view r);

  // Names.
  std::string pick(const std::vector<std::string>& list, std::string_view tag, std::string_view v);
  std::string xpn(std::string_view r);
  std::string xcn(std::string_view r);
  std::string ndl(std::string_view r);

  // Addresses, telecom numbers, social security numbers, dates.
  std::string addr(std::string_view r);
  std::string phone(std::string_view r);
  std::string ssn(std::string_view r);
  std::string date(std::string_view r);

  // Free text, second pass only.
  std::string text(std::string_view t);
};

}  // namespace nimbrel
