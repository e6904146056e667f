// The engine's internal pieces in the shape tests want: values in, strings out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hl7/syntax.h"
#include "nimbrel/nimbrel.hpp"
#include "scrub/walk/message.h"
#include "scrub/keyed/unicode.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {

// The transformers of one message context, each returning the new text.
class tx {
 public:
  explicit tx(msg& m) : m_(m) {}
  std::string scramble(std::string_view tag, std::string_view v) { return run([&](std::string& o) { m_.scramble(tag, v, o); }); }
  std::string id(std::string_view tag, std::string_view r) { return run([&](std::string& o) { m_.id(tag, r, o); }); }
  std::string pick(const std::vector<std::string>& list, std::string_view tag, std::string_view v) {
    return run([&](std::string& o) { m_.pick(list, tag, v, o); });
  }
  std::string xpn(std::string_view r) { return run([&](std::string& o) { m_.xpn(r, o); }); }
  std::string xcn(std::string_view r) { return run([&](std::string& o) { m_.xcn(r, o); }); }
  std::string ndl(std::string_view r) { return run([&](std::string& o) { m_.ndl(r, o); }); }
  std::string addr(std::string_view r) { return run([&](std::string& o) { m_.addr(r, o); }); }
  std::string phone(std::string_view r) { return run([&](std::string& o) { m_.phone(r, o); }); }
  std::string ssn(std::string_view r) { return run([&](std::string& o) { m_.ssn(r, o); }); }
  std::string date(std::string_view r) { return run([&](std::string& o) { m_.date(r, o); }); }
  std::string attachment(std::string_view r) { return run([&](std::string& o) { m_.attachment(r, o); }); }
  std::string xon(std::string_view r) { return run([&](std::string& o) { m_.xon(r, o); }); }
  std::string age(std::string_view r) { return run([&](std::string& o) { m_.age(r, o); }); }
  std::string text(std::string_view t) { return run([&](std::string& o) { m_.text(t, o); }); }
  std::string field(kind k, std::string_view f) { return run([&](std::string& o) { m_.field(k, f, o); }); }
  std::string one(kind k, std::string_view r) { return run([&](std::string& o) { m_.one(k, r, o); }); }
  // One pass over `seg`, under the rules of its id as the message loop finds them.
  std::string segment(std::string_view seg, bool secondPass) {
    const std::string_view id = seg.substr(leadingRun(seg), 3);
    const ruleSet& rs = *m_.settings->rules;
    const segmentRules* rules = id == "MSH" ? rs.msh() : rs.find(id);
    std::string o;
    return m_.rewriteSegment(seg, rules, secondPass ? pass::second : pass::first, nullptr, o) ? o : std::string(seg);
  }

 private:
  // Each call starts from a new empty string, so no text carries over from one result to the next.
  template <typename F>
  static std::string run(F f) {
    std::string o;
    f(o);
    return o;
  }
  msg& m_;
};

// The whole of `s` upper-cased.
inline std::string upper(std::string_view s) {
  std::string o;
  appendUpper(o, s);
  return o;
}

// Whether `word`, upper-cased, is in `list`.
inline bool inList(const std::vector<std::string>& list, std::string_view word) {
  // Only `word` is upper-cased. The entries are compared byte for byte as they stand, so a list
  // must hold the upper-case form for a word to be found; an empty list gives false.
  for (const std::string& w : list)
    if (w == upper(word)) return true;
  return false;
}

inline std::string matchCase(std::string_view replaced, std::string_view fake) {
  std::string o;
  appendMatchCase(o, replaced, fake);
  return o;
}

// Every segment of `in`, in order.
inline std::vector<std::string_view> splitSegments(std::string_view in) {
  std::vector<std::string_view> out;
  segmentCursor c(in);
  // The result holds views, not copies: the text behind `in` must stay alive and unchanged while
  // the vector is in use.
  for (std::string_view seg; c.next(seg);) out.push_back(seg);
  return out;
}

// `process` of the public interface under the settings of `s`.
struct result {
  std::string bytes;
  std::string err;
  // The error text alone decides: empty `bytes` with an empty `err` still count as success.
  bool ok() const { return err.empty(); }
};
inline result process(const scrubber& s, std::string_view in) {
  output o = deidentifier({.salt = s.salt, .providers = s.providers, .keepAcc = s.keepAcc, .allFields = s.allFields}).process(in);
  return {std::move(o.bytes), std::move(o.text)};
}

}  // namespace nimbrel
