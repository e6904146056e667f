#include "cli/options.h"

#include <sched.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "scrub/unicode.h"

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
constexpr std::array<flagDef, 11> kFlags{{
    {"all-fields", &options::allFields, "also replace recorded names and IDs wherever they recur outside MSH"},
    {"ext", &options::ext, "comma-separated extensions to process in directories; '*' = all"},
    {"i", &options::i, "overwrite input files in place"},
    {"j", &options::j, "parallel workers"},
    {"keep-acc", &options::keepAcc, "do not scramble order/accession numbers (ORC/OBR/TXA)"},
    {"o", &options::o, "output directory (mirrors input tree)"},
    {"providers", &options::providers, "also scrub provider/staff names and IDs (XCN/NDL fields)"},
    {"salt", &options::salt,
     "secret salt; same salt = same fake values across runs (default: random per run, not shown)"},
    {"salt-file", &options::saltFile,
     "read the secret salt from this file: its content without trailing line feeds; not with -salt"},
    {"v", &options::v, "list each file processed"},
    {"version", &options::version, "print the version and exit"},
}};

constexpr std::string_view kDisclaimer =
    "Provided as is, with no warranty of any kind.\n"
    "It may not remove all patient data (PHI). Reviewing the output and protecting PHI are\n"
    "your responsibility.\n"
    "Full disclaimer: " NIMBREL_DISCLAIMER_URL "\n";

constexpr std::array<std::pair<std::string_view, bool>, 12> kBoolWords{{
    {"1", true}, {"t", true}, {"T", true}, {"TRUE", true}, {"true", true}, {"True", true},
    {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
}};

constexpr std::array<std::pair<std::string_view, unsigned>, 6> kIntPrefixes{{
    {"0x", 16}, {"0X", 16}, {"0o", 8}, {"0O", 8}, {"0b", 2}, {"0B", 2},
}};

constexpr std::array<std::pair<char32_t, char>, 7> kShortEscapes{{
    {'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'},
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

void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool printable(char32_t cp) {
  constexpr std::uint32_t kGraphic = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return cp == ' ' || (U_GET_GC_MASK(static_cast<UChar32>(cp)) & kGraphic) != 0;
}

// One decoded character `d` whose bytes are `bytes`.
void appendQuoted(std::string& out, decoded d, std::string_view bytes) {
  const char32_t cp = d.cp;
  if (d.len == 1 && cp == kReplacement) {  // a byte that begins no valid sequence
    out.append("\\x");
    appendHex(out, static_cast<unsigned char>(bytes[0]), 2);
    return;
  }
  if (cp == '"' || cp == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (printable(cp)) {
    out.append(bytes);
    return;
  }
  const auto esc = std::find_if(kShortEscapes.begin(), kShortEscapes.end(),
                                [cp](const auto& e) { return e.first == cp; });
  if (esc != kShortEscapes.end()) {
    out.push_back('\\');
    out.push_back(esc->second);
  } else if (cp < 0x20 || cp == 0x7F) {
    out.append("\\x");
    appendHex(out, cp, 2);
  } else if (cp < 0x10000) {
    out.append("\\u");
    appendHex(out, cp, 4);
  } else {
    out.append("\\U");
    appendHex(out, cp, 8);
  }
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
  u.append(kDisclaimer);
  return u;
}

std::string versionText() {
  std::string v = "nimbrel " NIMBREL_VERSION "\n\n";
  v.append(kDisclaimer);
  return v;
}

std::string quote(std::string_view s) {
  std::string q = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    appendQuoted(q, d, s.substr(i, d.len));
    i += d.len;
  }
  q.push_back('"');
  return q;
}

std::int64_t processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return 1;
}

}  // namespace nimbrel::cli
