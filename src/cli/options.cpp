// The command line's options, a row each: the parser and the usage text read the table.
#include "cli/options.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "base/quote.h"
#include "programs/settingtexts.h"
#include "programs/version.h"

namespace nimbrel::cli {
namespace {

// Matched exactly, so "tRUE" or "yes" is no boolean.
constexpr std::array<std::pair<std::string_view, bool>, 12> kBoolWords{{
    {"1", true}, {"t", true}, {"T", true}, {"TRUE", true}, {"true", true}, {"True", true},
    {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
}};

// Tried before the plain leading zero: otherwise "0x10" would be read as octal and fail at the x
// instead of giving 16.
constexpr std::array<std::pair<std::string_view, unsigned>, 6> kIntPrefixes{{
    {"0x", 16}, {"0X", 16}, {"0o", 8}, {"0O", 8}, {"0b", 2}, {"0B", 2},
}};

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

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
  // Above the largest base in use, 16, so the digit check in parseInt rejects it.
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
  // The sign is noted before it is stripped. Just one is stripped, so "--5" fails at the second
  // dash, which is no digit.
  const bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  unsigned base = 10;
  const auto prefix = std::find_if(kIntPrefixes.begin(), kIntPrefixes.end(),
                                   [s](const auto& p) { return s.starts_with(p.first); });
  if (prefix != kIntPrefixes.end()) {
    base = prefix->second;
    s.remove_prefix(prefix->first.size());
  } else if (s.starts_with('0')) {
    // The zero itself stays in the text: "0" still has a digit to read and gives 0, "010" gives 8,
    // and "08" is a parse error.
    base = 8;
  }
  // Catches the empty value, a lone sign and a bare prefix such as "0x".
  if (s.empty()) return {0, kParseError};

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : s) {
    const unsigned d = digitValue(c);
    if (d >= base) return {0, kParseError};
    // Tests n * base + d against the maximum without computing it, since the unsigned product
    // would wrap unnoticed. In base 10 with n = 1844674407370955161, a next digit 5 still fits
    // (18446744073709551615) and a 6 is out of range.
    if (n > (kMax - d) / base) return {0, kRangeError};
    n = n * base + d;
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of the lowest value
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is not.
  if (neg ? n > kLimit : n >= kLimit) return {0, kRangeError};
  // Negated while unsigned, where wrapping is defined; negating the signed value would overflow
  // for the lowest number.
  return {neg ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n), {}};
}

// What an option's value is, as the usage text names it.
constexpr std::string_view kText = "string";
constexpr std::string_view kInt = "int";
constexpr std::string_view kBool = "";  // takes a value only after "="

// Sets an option from its value (for a boolean without "=value": "true"), which
// stands at `at` in the arguments; returns why the value is refused, or "".
using setter = std::string_view (*)(parseResult&, std::string_view value, argSpan at);

template <bool options::*field>
std::string_view setBool(parseResult& p, std::string_view v, argSpan) {
  const std::optional<bool> b = parseBool(v);
  if (!b) return kParseError;
  p.opts.*field = *b;
  return {};
}

template <std::int64_t options::*field>
std::string_view setInt(parseResult& p, std::string_view v, argSpan) {
  const parsedInt n = parseInt(v);
  if (n.err.empty()) p.opts.*field = n.value;
  return n.err;
}

template <std::string options::*field>
std::string_view setText(parseResult& p, std::string_view v, argSpan) {
  p.opts.*field = std::string(v);
  return {};
}

// One option. `value` is kText, kInt or kBool; `shown` is the default as the
// usage text shows it (a text one in quotes), empty for none.
struct option {
  std::string_view name;
  std::string_view value;
  std::string_view help;
  std::string_view shown;
  setter set;
};

// In byte order of names, which is the order of the usage text. The default of
// -j is the processor count, known only at run time (usageText).
constexpr std::array kOptions{
    option{"all-fields", kBool, kAllFieldsHelp, "", setBool<&options::allFields>},
    option{"dry-run", kBool, "de-identify everything but write nothing (with -report: the report only)", "",
           setBool<&options::dryRun>},
    option{"ext", kText, "comma-separated extensions to process in directories; '*' = all", kDefaultExt,
           setText<&options::ext>},
    option{"i", kBool, "overwrite input files in place", "", setBool<&options::inPlace>},
    option{"j", kInt, "parallel workers", "", setInt<&options::jobs>},
    option{"keep-acc", kBool, kKeepAccHelp, "", setBool<&options::keepAcc>},
    option{"o", kText, "output directory (mirrors input tree)", "", setText<&options::outputDir>},
    option{"print-rules", kBool, "print the rule table in effect (with -profile and -rules) and exit", "",
           setBool<&options::printRules>},
    option{"profile", kText, kProfileHelp, "", setText<&options::profile>},
    option{"providers", kBool, kProvidersHelp, "", setBool<&options::providers>},
    option{"report", kText, "write a JSON report of what the run did to this file (counts only, no values)", "",
           setText<&options::report>},
    option{"rules", kText, kRulesHelp, "", setText<&options::rules>},
    // main overwrites every -salt value in its argument memory.
    option{"salt", kText, "secret salt; same salt = same fake values across runs (default: random per run, not shown)",
           "",
           [](parseResult& p, std::string_view v, argSpan at) {
             p.saltSpans.push_back(at);
             return setText<&options::salt>(p, v, at);
           }},
    // Given even with an empty value, which then names no file.
    option{"salt-file", kText,
           "read the secret salt from this file: its content without trailing line feeds; not with -salt", "",
           [](parseResult& p, std::string_view v, argSpan at) {
             p.saltFileGiven = true;
             return setText<&options::saltFile>(p, v, at);
           }},
    option{"v", kBool, "list each file processed", "", setBool<&options::verbose>},
    option{"version", kBool, "print the version and exit", "", setBool<&options::version>},
};

static_assert(std::is_sorted(kOptions.begin(), kOptions.end(),
                             [](const option& a, const option& b) { return a.name < b.name; }),
              "the usage text lists the options in byte order of names");

const option* findOption(std::string_view name) {
  for (const option& o : kOptions)
    if (o.name == name) return &o;
  return nullptr;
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
  parser(const std::vector<std::string_view>& args, parseResult& p) : args_(args), p_(p) {}

  void run() {
    for (;;) {
      switch (next()) {
        case step::flag:
          continue;
        case step::stop:
          // Copies the rest as strings, starting after a "--" if one ended the flags. On help or
          // error the file arguments stay empty.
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

    const option* o = findOption(name);
    if (o == nullptr) {
      if (name == "h" || name == "help") return step::help;
      return fail(line({"flag provided but not defined: -", name}));
    }
    if (o->value == kBool) {
      if (const std::string_view why = o->set(p_, value.value_or("true"), {valueArg, valueOffset}); !why.empty())
        return fail(line({"invalid boolean value ", quote(*value), " for -", name, ": ", why}));
      return step::flag;
    }
    if (!value) {
      if (k_ == args_.size()) return fail(line({"flag needs an argument: -", name}));
      valueArg = k_;
      value = args_[k_++];
    }
    if (const std::string_view why = o->set(p_, *value, {valueArg, valueOffset}); !why.empty())
      return fail(line({"invalid value ", quote(*value), " for flag -", name, ": ", why}));
    return step::flag;
  }

  const std::vector<std::string_view>& args_;
  parseResult& p_;
  // Index of the next argument not yet taken; it never exceeds args_.size().
  std::size_t k_ = 0;
};

void appendEntry(std::string& out, const option& o, std::int64_t jobs) {
  std::string entry = "  -";
  entry.append(o.name);
  if (o.value != kBool) entry.append(" ").append(o.value);
  // One-letter booleans keep their help on the same line.
  entry.append(entry.size() <= 4 ? "\t" : "\n    \t");
  entry.append(o.help);
  const std::string shown = o.name == "j"      ? (jobs == 0 ? std::string() : std::to_string(jobs))
                            : o.value == kText ? (o.shown.empty() ? std::string() : quote(o.shown))
                                               : std::string(o.shown);
  if (!shown.empty()) entry.append(" (default ").append(shown).append(")");
  entry.push_back('\n');
  out.append(entry);
}

}  // namespace

parseResult parseOptions(const std::vector<std::string_view>& args, std::int64_t jobs) {
  parseResult p;
  p.opts.jobs = jobs;
  parser(args, p).run();
  return p;
}

bool readsStandardInput(const options& o) { return o.args.size() == 1 && o.args[0] == "-"; }

std::vector<optionName> optionNames() {
  std::vector<optionName> names;
  for (const option& o : kOptions) names.push_back({o.name, o.value});
  return names;
}

std::string usageText(std::int64_t jobs) {
  std::string u = "usage: nimbrel [flags] <file|dir|-> ...\n\n";
  for (const option& o : kOptions) appendEntry(u, o, jobs);
  u.push_back('\n');
  u.append(disclaimerText());
  return u;
}

// The qualifier is needed: this function hides the outer one of the same name.
std::string versionText() { return nimbrel::versionText("nimbrel"); }

}  // namespace nimbrel::cli
