// The option parser on argument lists cut from the input at NUL bytes.
//
// It must never crash; an error always comes with one error line that ends in a
// line feed, and nothing else does; the remaining arguments are a tail of the
// list; the -salt value positions point at the value in force; quoting gives
// printable, valid UTF-8 between double quotes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "base/unicode.h"
#include "cli/options.h"

namespace {

using namespace nimbrel;
using namespace nimbrel::cli;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_options: invariant broken: %s\n", what);
  std::abort();
}

std::vector<std::string_view> cut(std::string_view in) {
  std::vector<std::string_view> args;
  if (in.empty()) return args;
  for (;;) {
    const std::size_t at = in.find('\0');
    args.push_back(in.substr(0, at));
    if (at == std::string_view::npos) return args;
    in.remove_prefix(at + 1);
  }
}

bool isTail(const std::vector<std::string>& rest, const std::vector<std::string_view>& args) {
  if (rest.size() > args.size()) return false;
  const std::size_t from = args.size() - rest.size();
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (rest[i] != args[from + i]) return false;
  return true;
}

constexpr std::string_view kErrorStarts[] = {
    "flag provided but not defined: -", "flag needs an argument: -", "invalid value ",
    "invalid boolean value ",           "bad flag syntax: ",
};

bool knownError(std::string_view line) {
  for (std::string_view p : kErrorStarts)
    if (line.starts_with(p)) return true;
  return false;
}

// Between double quotes, no control byte, and valid UTF-8 throughout.
void checkQuoted(std::string_view q) {
  require(q.size() >= 2 && q.front() == '"' && q.back() == '"', "quote lacks its double quotes");
  for (std::size_t i = 0; i < q.size();) {
    const auto c = static_cast<unsigned char>(q[i]);
    require(c >= 0x20 && c != 0x7F, "quote holds a control byte");
    const decoded d = decodeAt(q, i);
    require(!(d.cp == kReplacement && d.len == 1), "quote holds a byte that is no UTF-8");
    i += d.len;
  }
}

bool same(const parseResult& a, const parseResult& b) {
  const options& x = a.opts;
  const options& y = b.opts;
  return a.status == b.status && a.errorLine == b.errorLine && x.outputDir == y.outputDir && x.inPlace == y.inPlace &&
         x.salt == y.salt && x.ext == y.ext && x.providers == y.providers && x.keepAcc == y.keepAcc &&
         x.jobs == y.jobs && x.verbose == y.verbose && x.version == y.version && x.args == y.args &&
         a.saltSpans.size() == b.saltSpans.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> args = cut(in);
  constexpr std::int64_t kJobs = 7;

  const parseResult p = parseOptions(args, kJobs);
  require(same(p, parseOptions(args, kJobs)), "parsing not deterministic");

  switch (p.status) {
    case parseStatus::error:
      require(!p.errorLine.empty() && p.errorLine.back() == '\n', "error line missing or unterminated");
      require(knownError(p.errorLine), "error line of an unknown kind");
      break;
    case parseStatus::help:
      require(p.errorLine.empty(), "error line on a help request");
      break;
    case parseStatus::ok:
      require(p.errorLine.empty(), "error line on success");
      require(isTail(p.opts.args, args), "remaining arguments are no tail of the list");
      for (const argSpan& span : p.saltSpans)
        require(span.arg < args.size() && span.offset <= args[span.arg].size(), "salt span out of range");
      if (!p.saltSpans.empty()) {
        const argSpan& last = p.saltSpans.back();
        require(args[last.arg].substr(last.offset) == p.opts.salt, "salt span misses the salt in force");
      } else {
        require(p.opts.salt.empty(), "salt without a span");
      }
      break;
  }

  for (std::string_view a : args) checkQuoted(quote(a));
  return 0;
}
