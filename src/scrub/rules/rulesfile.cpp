#include "scrub/rules/rulesfile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <exception>
#include <initializer_list>
#include <new>
#include <utility>

namespace nimbrel {
namespace {

constexpr std::array<std::pair<std::string_view, dateMode>, 3> kDateModes{{
    {"shift", dateMode::shift},
    {"year", dateMode::year},
    {"patient-shift", dateMode::patientShift},
}};

constexpr std::array<std::pair<std::string_view, addressMode>, 2> kAddressModes{{
    {"fake", addressMode::fake},
    {"safe-harbor", addressMode::safeHarbor},
}};

constexpr std::array<std::pair<std::string_view, bool>, 2> kFieldTypeModes{{
    {"listed", false},
    {"standard", true},
}};

constexpr std::array<std::pair<std::string_view, bool>, 2> kAttachmentModes{{
    {"remove", false},
    {"keep", true},
}};

constexpr std::array<std::pair<std::string_view, bool>, 2> kIdentifierModes{{
    {"scramble", false},
    {"permute", true},
}};

constexpr std::string_view kSections = "fields, options, dates, addresses, attachments, identifiers or free-text";

int lineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }
int lineOf(const toml::key& k) { return static_cast<int>(k.source().begin.line); }

// Concatenation by appending: GCC 12 misreads "literal" + std::string chains at -O3.
std::string joinedText(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string inQuotes(std::string_view s) { return joinedText({"\"", s, "\""}); }

class reader;

// One setting of a rules file: its section and key, how its value is read into
// a siteRules, and how a later file's value replaces an earlier one's.
struct setting {
  std::string_view section, key;
  void (*read)(reader& r, const toml::key& k, const toml::node& v, std::string_view section, siteRules& into);
  void (*take)(siteRules& mine, const siteRules& later);
};
// The settings (their table follows the reader, which its rows call).
std::span<const setting> settings();
const setting* settingOf(std::string_view section, std::string_view key);

// Reads and checks one file; the first fault wins.
class reader {
 public:
  reader(std::string_view file, std::span<const std::string_view> kinds) : file_(file), kinds_(kinds) {}

  rulesRead run(std::string_view text) {
    rulesRead out;
    toml::table root;
    try {
      root = toml::parse(text, file_);
    } catch (const toml::parse_error& e) {
      fail(static_cast<int>(e.source().begin.line), std::string(e.description()));
      out.error = std::move(err_);
      return out;
    }
    for (auto&& [key, node] : root) {
      if (failed()) break;
      section(key, node, out.rules);
    }
    // Tables keep their keys sorted; the file's order is the order of lines.
    std::sort(out.rules.fields.begin(), out.rules.fields.end(),
              [](const fieldChange& a, const fieldChange& b) { return a.line < b.line; });
    out.error = std::move(err_);
    if (!out.ok()) out.rules = {};
    return out;
  }

 private:
  bool failed() const { return !err_.what.empty(); }

  void fail(int line, std::string what) {
    if (failed()) return;
    // One line, whatever a key or the parser's text holds.
    std::string clean;
    for (char c : what) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        static constexpr char kHex[] = "0123456789abcdef";
        clean.append("\\x").push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 15]);
        clean.push_back(kHex[c & 15]);
      } else {
        clean.push_back(c);
      }
    }
    err_ = {std::string(file_), line, std::move(clean)};
  }

  void section(const toml::key& key, const toml::node& node, siteRules& r) {
    const std::string_view name = key.str();
    const toml::table* t = node.as_table();
    if (t == nullptr) {
      fail(lineOf(key), joinedText({"unknown key ", inQuotes(name), " outside a section (expected a section: ", kSections, ")"}));
      return;
    }
    const std::span<const setting> all = settings();
    const bool known =
        name == "fields" || std::any_of(all.begin(), all.end(), [&](const setting& s) { return s.section == name; });
    if (!known) {
      fail(lineOf(key), joinedText({"unknown section [", name, "] (expected ", kSections, ")"}));
      return;
    }
    for (auto&& [k, v] : *t) {
      if (failed()) return;
      if (const setting* s = settingOf(name, k.str())) {
        s->read(*this, k, v, name, r);
      } else if (name == "fields") {
        field(k, v, r);
      } else {
        fail(lineOf(k), joinedText({"unknown key ", inQuotes(k.str()), " in [", name, "]"}));
      }
    }
  }

 public:  // for the rows of kSettingRows
  void boolean(const toml::key& k, const toml::node& v, std::string_view section, std::optional<bool>& into) {
    if (!v.is_boolean()) {
      fail(lineOf(v), joinedText({section, ".", k.str(), " must be true or false"}));
      return;
    }
    into = v.as_boolean()->get();
  }

  template <typename T, std::size_t N>
  void word(const toml::key& k, const toml::node& v, std::string_view section,
            const std::array<std::pair<std::string_view, T>, N>& words, std::optional<T>& into) {
    std::string expected;
    for (const auto& [w, value] : words) expected.append(expected.empty() ? "" : ", ").append(inQuotes(w));
    const std::string where = joinedText({section, ".", k.str()});
    if (!v.is_string()) {
      fail(lineOf(v), joinedText({where, " must be one of ", expected}));
      return;
    }
    const std::string_view s = v.as_string()->get();
    for (const auto& [w, value] : words) {
      if (w == s) {
        into = value;
        return;
      }
    }
    fail(lineOf(v), joinedText({"unknown ", where, " ", inQuotes(s), " (expected ", expected, ")"}));
  }

 private:
  // "SEG-N": a segment id of three ASCII capitals or digits, a dash, a field
  // number from 1 without leading zeros.
  static bool fieldName(std::string_view s, std::string& seg, int& number) {
    if (s.size() < 5 || s.size() > 8 || s[3] != '-') return false;
    for (std::size_t i = 0; i < 3; ++i) {
      const char c = s[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    if (s[4] == '0') return false;
    int n = 0;
    for (std::size_t i = 4; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      n = n * 10 + (s[i] - '0');
    }
    seg.assign(s.substr(0, 3));
    number = n;
    return true;
  }

  // A line of [fields] that names a field.
  void field(const toml::key& k, const toml::node& v, siteRules& r) {
    fieldChange c;
    c.line = lineOf(k);
    if (!fieldName(k.str(), c.segment, c.field)) {
      fail(c.line, joinedText({"bad field name ", inQuotes(k.str()),
                        ": expected a segment id of three capital letters or digits, a dash and a field "
                        "number from 1, such as ZPI-3"}));
      return;
    }
    if (!v.is_string()) {
      fail(lineOf(v), joinedText({k.str(), " must be a kind name in quotes, such as \"name\""}));
      return;
    }
    c.kind = v.as_string()->get();
    const bool known = c.kind == "keep" || std::find(kinds_.begin(), kinds_.end(), c.kind) != kinds_.end();
    if (!known) {
      std::string expected;
      for (std::string_view n : kinds_) expected.append(n).append(", ");
      fail(lineOf(v), joinedText({"unknown kind ", inQuotes(c.kind), " for ", k.str(), " (expected ", expected, "or keep)"}));
      return;
    }
    if (c.segment == "MSH" && !(c.field == 7 && (c.kind == "date" || c.kind == "keep"))) {
      fail(c.line, joinedText({k.str(), ": MSH fields are never rewritten; MSH-7 alone may be \"date\" or \"keep\""}));
      return;
    }
    for (const fieldChange& e : r.fields) {
      if (e.segment == c.segment && e.field == c.field) {
        fail(c.line, joinedText({k.str(), " is listed twice (first on line ", std::to_string(e.line), ")"}));
        return;
      }
    }
    r.fields.push_back(std::move(c));
  }

  std::string_view file_;
  std::span<const std::string_view> kinds_;
  rulesError err_;
};

// A setting's reader and its merge, one instance per member of siteRules.
template <std::optional<bool> siteRules::*M>
void readBoolean(reader& r, const toml::key& k, const toml::node& v, std::string_view section, siteRules& into) {
  r.boolean(k, v, section, into.*M);
}
template <const auto& Words, auto M>
void readWord(reader& r, const toml::key& k, const toml::node& v, std::string_view section, siteRules& into) {
  r.word(k, v, section, Words, into.*M);
}
template <auto M>
void takeLater(siteRules& mine, const siteRules& later) {
  if (later.*M) mine.*M = later.*M;
}

template <std::optional<bool> siteRules::*M>
constexpr setting booleanRow(std::string_view section, std::string_view key) {
  return {section, key, &readBoolean<M>, &takeLater<M>};
}
template <const auto& Words, auto M>
constexpr setting wordRow(std::string_view section, std::string_view key) {
  return {section, key, &readWord<Words, M>, &takeLater<M>};
}

// Every setting a rules file may hold, a row each ([fields] lines apart).
constexpr std::array<setting, 13> kSettingRows{{
    booleanRow<&siteRules::providers>("options", "providers"),
    booleanRow<&siteRules::keepAcc>("options", "keep-acc"),
    booleanRow<&siteRules::allFields>("options", "all-fields"),
    wordRow<kDateModes, &siteRules::dates>("dates", "mode"),
    booleanRow<&siteRules::dateComponents>("dates", "components"),
    wordRow<kAddressModes, &siteRules::addresses>("addresses", "mode"),
    wordRow<kAttachmentModes, &siteRules::keepAttachments>("attachments", "mode"),
    wordRow<kIdentifierModes, &siteRules::permuteIds>("identifiers", "mode"),
    booleanRow<&siteRules::textPatterns>("free-text", "patterns"),
    booleanRow<&siteRules::recordAll>("free-text", "record-all"),
    booleanRow<&siteRules::unknownSegments>("free-text", "unknown-segments"),
    booleanRow<&siteRules::names>("free-text", "names"),
    wordRow<kFieldTypeModes, &siteRules::standardTypes>("fields", "types"),  // the one key of [fields] that names no field
}};

std::span<const setting> settings() { return kSettingRows; }

const setting* settingOf(std::string_view section, std::string_view key) {
  for (const setting& s : kSettingRows)
    if (s.section == section && s.key == key) return &s;
  return nullptr;
}

}  // namespace

void siteRules::apply(const siteRules& later) {
  fields.insert(fields.end(), later.fields.begin(), later.fields.end());
  for (const setting& s : kSettingRows) s.take(*this, later);
}

std::string rulesError::text() const {
  if (what.empty()) return {};
  std::string s = file;
  if (line > 0) s.append(":").append(std::to_string(line));
  return s.append(": ").append(what);
}

rulesRead readRules(std::string_view text, std::string_view file, std::span<const std::string_view> kinds) {
  try {
    return reader(file, kinds).run(text);
  } catch (const std::bad_alloc&) {
    rulesRead out;
    out.error = {std::string(file), 0, "out of memory"};
    return out;
  } catch (const std::exception& e) {
    rulesRead out;
    out.error = {std::string(file), 0, e.what()};
    return out;
  }
}

std::string_view dateModeName(dateMode m) {
  for (const auto& [name, value] : kDateModes)
    if (value == m) return name;
  return "shift";
}

}  // namespace nimbrel
