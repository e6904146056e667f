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

constexpr std::string_view kSections = "fields, options, dates, addresses, attachments or free-text";

int lineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }
int lineOf(const toml::key& k) { return static_cast<int>(k.source().begin.line); }

// Concatenation by appending: GCC 12 misreads "literal" + std::string chains at -O3.
std::string joinedText(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string inQuotes(std::string_view s) { return joinedText({"\"", s, "\""}); }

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

  using handler = void (reader::*)(const toml::key&, const toml::node&, siteRules&);

  void section(const toml::key& key, const toml::node& node, siteRules& r) {
    static constexpr std::array<std::pair<std::string_view, handler>, 6> kHandlers{{
        {"fields", &reader::field},
        {"options", &reader::option},
        {"dates", &reader::dates},
        {"addresses", &reader::addresses},
        {"attachments", &reader::attachments},
        {"free-text", &reader::freeText},
    }};
    const std::string_view name = key.str();
    const toml::table* t = node.as_table();
    if (t == nullptr) {
      fail(lineOf(key), joinedText({"unknown key ", inQuotes(name), " outside a section (expected a section: ", kSections, ")"}));
      return;
    }
    const auto h = std::find_if(kHandlers.begin(), kHandlers.end(), [&](const auto& e) { return e.first == name; });
    if (h == kHandlers.end()) {
      fail(lineOf(key), joinedText({"unknown section [", name, "] (expected ", kSections, ")"}));
      return;
    }
    for (auto&& [k, v] : *t) {
      if (failed()) return;
      (this->*(h->second))(k, v, r);
    }
  }

  void unknownKey(const toml::key& k, std::string_view section) {
    fail(lineOf(k), joinedText({"unknown key ", inQuotes(k.str()), " in [", section, "]"}));
  }

  bool boolean(const toml::key& k, const toml::node& v, std::string_view section, std::optional<bool>& into) {
    if (!v.is_boolean()) {
      fail(lineOf(v), joinedText({section, ".", k.str(), " must be true or false"}));
      return false;
    }
    into = v.as_boolean()->get();
    return true;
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

  void option(const toml::key& k, const toml::node& v, siteRules& r) {
    const std::string_view name = k.str();
    if (name == "providers") {
      boolean(k, v, "options", r.providers);
    } else if (name == "keep-acc") {
      boolean(k, v, "options", r.keepAcc);
    } else if (name == "all-fields") {
      boolean(k, v, "options", r.allFields);
    } else {
      unknownKey(k, "options");
    }
  }

  void dates(const toml::key& k, const toml::node& v, siteRules& r) {
    if (k.str() == "mode") {
      word(k, v, "dates", kDateModes, r.dates);
    } else if (k.str() == "components") {
      boolean(k, v, "dates", r.dateComponents);
    } else {
      unknownKey(k, "dates");
    }
  }

  void addresses(const toml::key& k, const toml::node& v, siteRules& r) {
    if (k.str() == "mode") {
      word(k, v, "addresses", kAddressModes, r.addresses);
    } else {
      unknownKey(k, "addresses");
    }
  }

  void attachments(const toml::key& k, const toml::node& v, siteRules& r) {
    if (k.str() == "mode") {
      word(k, v, "attachments", kAttachmentModes, r.keepAttachments);
    } else {
      unknownKey(k, "attachments");
    }
  }

  void freeText(const toml::key& k, const toml::node& v, siteRules& r) {
    if (k.str() == "patterns") {
      boolean(k, v, "free-text", r.textPatterns);
    } else if (k.str() == "record-all") {
      boolean(k, v, "free-text", r.recordAll);
    } else if (k.str() == "unknown-segments") {
      boolean(k, v, "free-text", r.unknownSegments);
    } else if (k.str() == "names") {
      boolean(k, v, "free-text", r.names);
    } else {
      unknownKey(k, "free-text");
    }
  }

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

  void field(const toml::key& k, const toml::node& v, siteRules& r) {
    if (k.str() == "types") {  // the one key of [fields] that names no field
      word(k, v, "fields", kFieldTypeModes, r.standardTypes);
      return;
    }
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

}  // namespace

void siteRules::apply(const siteRules& later) {
  fields.insert(fields.end(), later.fields.begin(), later.fields.end());
  const auto take = [](auto& mine, const auto& theirs) {
    if (theirs) mine = theirs;
  };
  take(providers, later.providers);
  take(keepAcc, later.keepAcc);
  take(allFields, later.allFields);
  take(dates, later.dates);
  take(dateComponents, later.dateComponents);
  take(addresses, later.addresses);
  take(textPatterns, later.textPatterns);
  take(recordAll, later.recordAll);
  take(names, later.names);
  take(unknownSegments, later.unknownSegments);
  take(standardTypes, later.standardTypes);
  take(keepAttachments, later.keepAttachments);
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
