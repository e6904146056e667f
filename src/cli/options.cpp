#include "cli/options.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "base/quote.h"
#include "programs/settingtexts.h"
#include "programs/version.h"

namespace nimbrel::cli {
namespace {

using textField = std::string options::*;
using boolField = bool options::*;
using intField = std::int64_t options::*;

struct flagDef {
  std::string_view name;
  std::variant<textField, boolField, intField> field;
  std::string_view help;
};

// In byte order of names, which is the order of the usage text.
constexpr std::array<flagDef, 16> kFlags{{
    {"all-fields", &options::allFields, kAllFieldsHelp},
    {"dry-run", &options::dryRun, "de-identify everything but write nothing (with -report: the report only)"},
    {"ext", &options::ext, "comma-separated extensions to process in directories; '*' = all"},
    {"i", &options::i, "overwrite input files in place"},
    {"j", &options::j, "parallel workers"},
    {"keep-acc", &options::keepAcc, kKeepAccHelp},
    {"o", &options::o, "output directory (mirrors input tree)"},
    {"print-rules", &options::printRules, "print the rule table in effect (with -profile and -rules) and exit"},
    {"profile", &options::profile, kProfileHelp},
    {"providers", &options::providers, kProvidersHelp},
    {"report", &options::report, "write a JSON report of what the run did to this file (counts only, no values)"},
    {"rules", &options::rules, kRulesHelp},
    {"salt", &options::salt,
     "secret salt; same salt = same fake values across runs (default: random per run, not shown)"},
    {"salt-file", &options::saltFile,
     "read the secret salt from this file: its content without trailing line feeds; not with -salt"},
    {"v", &options::v, "list each file processed"},
    {"version", &options::version, "print the version and exit"},
}};

constexpr std::array<std::pair<std::string_view, bool>, 12> kBoolWords{{
    {"1", true}, {"t", true}, {"T", true}, {"TRUE", true}, {"true", true}, {"True", true},
    {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
}};

constexpr std::array<std::pair<std::string_view, unsigned>, 6> kIntPrefixes{{
    {"0x", 16}, {"0X", 16}, {"0o", 8}, {"0O", 8}, {"0b", 2}, {"0B", 2},
}};

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

const flagDef* findFlag(std::string_view name) {
  const auto it = std::find_if(kFlags.begin(), kFlags.end(),
                               [name](const flagDef& f) { return f.name == name; });
  return it == kFlags.end() ? nullptr : &*it;
}

std::optional<bool> parseBool(std::string_view s) {
  for (const auto& [word, value] : kBoolWords)
    if (word == s) return value;
  return std::nullopt;
}

// 0-9, then a-z or A-Z as 10 to 35; anything else is no digit in any base.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  return 36;
}

struct parsedInt {
  std::int64_t value = 0;
  std::string_view err;  // empty on success
};

// Optional sign, then decimal, 0x hex, 0o or leading-0 octal, or 0b binary.
// Overflow of the magnitude is reported as soon as it happens, before any
// later bad digit.
parsedInt parseInt(std::string_view s) {
  const bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  unsigned base = 10;
  const auto prefix = std::find_if(kIntPrefixes.begin(), kIntPrefixes.end(),
                                   [s](const auto& p) { return s.starts_with(p.first); });
  if (prefix != kIntPrefixes.end()) {
    base = prefix->second;
    s.remove_prefix(prefix->first.size());
  } else if (s.starts_with('0')) {
    base = 8;
  }
  if (s.empty()) return {0, kParseError};

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : s) {
    const unsigned d = digitValue(c);
    if (d >= base) return {0, kParseError};
    if (n > (kMax - d) / base) return {0, kRangeError};
    n = n * base + d;
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the lowest value
  if (neg ? n > kLimit : n >= kLimit) return {0, kRangeError};
  return {neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n), {}};
}

// One error line: the parts, then a line feed.
std::string line(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s.append(p);
  s.push_back('\n');
  return s;
}

// What one step of the parser leads to.
enum class step { flag, stop, help, error };

// Walks the flags from the front of the argument list; an error line goes
// into the result.
class parser {
 public:
  parser(const std::vector<std::string_view>& args, parsed& p) : args_(args), p_(p) {}

  void run() {
    for (;;) {
      switch (next()) {
        case step::flag:
          continue;
        case step::stop:
          p_.opts.args.assign(args_.begin() + static_cast<std::ptrdiff_t>(k_), args_.end());
          return;
        case step::help:
          p_.status = parseStatus::help;
          return;
        case step::error:
          p_.status = parseStatus::error;
          return;
      }
    }
  }

 private:
  step fail(std::string text) {
    p_.errorLine = std::move(text);
    return step::error;
  }

  // Takes the flag at args_[k_] and its value, if any.
  step next() {
    if (k_ == args_.size()) return step::stop;
    const std::string_view a = args_[k_];
    if (a.size() < 2 || a[0] != '-') return step::stop;  // includes the lone "-"
    if (a == "--") {
      ++k_;
      return step::stop;
    }
    const std::size_t dashes = a[1] == '-' ? 2 : 1;
    std::string_view name = a.substr(dashes);  // never empty: "-" and "--" are handled above
    if (name[0] == '-' || name[0] == '=') return fail(line({"bad flag syntax: ", a}));
    std::optional<std::string_view> value;
    std::size_t valueArg = k_, valueOffset = 0;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      valueOffset = dashes + eq + 1;
      name = name.substr(0, eq);
    }
    ++k_;

    const flagDef* f = findFlag(name);
    if (f == nullptr) {
      if (name == "h" || name == "help") return step::help;
      return fail(line({"flag provided but not defined: -", name}));
    }
    if (const boolField* b = std::get_if<boolField>(&f->field)) {
      const std::optional<bool> v = value ? parseBool(*value) : true;
      if (!v) return fail(line({"invalid boolean value ", quote(*value), " for -", name, ": ", kParseError}));
      p_.opts.*(*b) = *v;
      return step::flag;
    }
    if (!value) {
      if (k_ == args_.size()) return fail(line({"flag needs an argument: -", name}));
      valueArg = k_;
      value = args_[k_++];
    }
    if (const textField* t = std::get_if<textField>(&f->field)) {
      p_.opts.*(*t) = std::string(*value);
      if (*t == &options::salt) p_.saltSpans.push_back({valueArg, valueOffset});
      if (*t == &options::saltFile) p_.saltFileGiven = true;
      return step::flag;
    }
    const parsedInt n = parseInt(*value);
    if (!n.err.empty()) return fail(line({"invalid value ", quote(*value), " for flag -", name, ": ", n.err}));
    p_.opts.*std::get<intField>(f->field) = n.value;
    return step::flag;
  }

  const std::vector<std::string_view>& args_;
  parsed& p_;
  std::size_t k_ = 0;
};

// The default as the usage text shows it; empty for the empty value of its type.
std::string shownDefault(const flagDef& f, const options& defaults) {
  if (const textField* t = std::get_if<textField>(&f.field))
    return (defaults.*(*t)).empty() ? std::string() : quote(defaults.*(*t));
  if (const boolField* b = std::get_if<boolField>(&f.field)) return defaults.*(*b) ? "true" : "";
  const std::int64_t n = defaults.*std::get<intField>(f.field);
  return n == 0 ? std::string() : std::to_string(n);
}

void appendEntry(std::string& out, const flagDef& f, const options& defaults) {
  std::string entry = "  -";
  entry.append(f.name);
  if (std::holds_alternative<textField>(f.field)) entry.append(" string");
  if (std::holds_alternative<intField>(f.field)) entry.append(" int");
  // One-letter booleans keep their help on the same line.
  entry.append(entry.size() <= 4 ? "\t" : "\n    \t");
  entry.append(f.help);
  const std::string def = shownDefault(f, defaults);
  if (!def.empty()) entry.append(" (default ").append(def).append(")");
  entry.push_back('\n');
  out.append(entry);
}

}  // namespace

parsed parseOptions(const std::vector<std::string_view>& args, std::int64_t jobs) {
  parsed p;
  p.opts.j = jobs;
  parser(args, p).run();
  return p;
}

std::string usageText(std::int64_t jobs) {
  options defaults;
  defaults.j = jobs;
  std::string u = "usage: nimbrel [flags] <file|dir|-> ...\n\n";
  for (const flagDef& f : kFlags) appendEntry(u, f, defaults);
  u.push_back('\n');
  u.append(disclaimerText());
  return u;
}

std::string versionText() { return nimbrel::versionText("nimbrel"); }

}  // namespace nimbrel::cli
