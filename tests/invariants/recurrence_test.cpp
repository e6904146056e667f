// Over the real corpus: with allFields no recorded original (a name of 3 bytes or
// more, an identifier or SSN of 4 or more: the keys of the replacement memory)
// stands as a whole word in any field that no rule lists, and a file in which no
// such recurrence stood comes out exactly as without the option.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hl7/syntax.h"
#include "scrub/walk/message.h"
#include "scrub/rules/rules.h"
#include "base/split.h"
#include "scrub/keyed/unicode.h"
#include "support/corpus.h"
#include "support/engine.h"
#include "support/run.h"

namespace nimbrel {
namespace {

using testing::corpusDir;
using testing::readFile;

// Whole-word occurrences of the upper-case `key` in a field upper-cased as `u`:
// the field's case-insensitive ones.
std::size_t occurrences(std::string_view u, std::string_view key) {
  std::size_t n = 0;
  for (std::size_t at = u.find(key); at != std::string::npos; at = u.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    const bool left = at == 0 || !isWord(static_cast<std::int32_t>(decodeBefore(u, at).cp));
    const bool right = end == u.size() || !isWord(static_cast<std::int32_t>(decodeAt(u, end).cp));
    n += left && right;
  }
  return n;
}

std::string_view idOf(std::string_view seg) {
  const std::string_view rest = splitPrefix(seg).second;
  return rest.size() < 3 ? std::string_view{} : rest.substr(0, 3);
}

// Where recorded originals stand in one output, by place ("SPM-2", "MSH", "listed").
struct tally {
  std::map<std::string, std::size_t> unlisted;  // by segment and field
  std::size_t unlistedTotal = 0;
  std::size_t listed = 0;  // inside listed fields, free text excepted
  std::size_t header = 0;  // in MSH
};

// Counts, message by message, the keys that the first pass of `s` records in
// `in` wherever they stand in `out` (the output of `in`, cut the same way).
void count(const scrubber& s, std::string_view in, std::string_view out, tally& t) {
  const std::vector<std::string_view> a = splitSegments(in);
  const std::vector<std::string_view> b = splitSegments(out);
  ASSERT_EQ(a.size(), b.size());
  std::size_t i = 0;
  std::string scratch;
  while (i < a.size()) {
    // One message: [i, end).
    std::size_t end = i + 1;
    while (end < a.size() && idOf(a[end]) != "MSH") ++end;
    msg m(s, idOf(a[i]) == "MSH" ? splitPrefix(a[i]).second : std::string_view{});
    for (std::size_t k = i; k < end; ++k) {
      if (idOf(a[k]) == "MSH") continue;
      const std::string_view id = idOf(a[k]);
      m.rewriteSegment(a[k], ruleSet::builtIn().find(id.substr(0, 3)), pass::first, nullptr, scratch);
      scratch.clear();
    }
    for (std::size_t k = i; k < end; ++k) {
      const std::vector<std::string_view> fields = split(splitPrefix(b[k]).second, m.sep.fs);
      const bool header = idOf(b[k]) == "MSH";
      const segmentRules* r = ruleSet::builtIn().find(fields[0]);
      for (std::size_t f = 1; f < fields.size(); ++f) {
        const std::optional<kind> k = r == nullptr ? std::nullopt : r->kindOf(static_cast<int>(f));
        const bool listed = k.has_value();
        if (k == kind::freeText) continue;
        std::size_t n = 0;
        const std::string u = upper(fields[f]);
        for (const auto& e : m.repl.map().entries()) n += occurrences(u, m.repl.map().keyOf(e));
        if (n == 0) continue;
        if (header) {
          t.header += n;
        } else if (listed) {
          t.listed += n;
        } else {
          t.unlisted[std::string(fields[0].substr(0, 3)) + "-" + std::to_string(f)] += n;
          t.unlistedTotal += n;
        }
      }
    }
    i = end;
  }
}

std::string top(const tally& t) {
  std::vector<std::pair<std::size_t, std::string>> rows;
  for (const auto& [place, n] : t.unlisted) rows.emplace_back(n, place);
  std::sort(rows.rbegin(), rows.rend());
  std::string s;
  for (std::size_t i = 0; i < rows.size() && i < 12; ++i)
    s += " " + rows[i].second + " " + std::to_string(rows[i].first);
  return s;
}

TEST(Recurrences, AllFieldsLeavesNoRecordedOriginalInUnlistedFields) {
  NIMBREL_REQUIRE_REAL_CORPUS();
  const scrubber plain{"recur", false, false};
  const scrubber all{"recur", false, false, true};
  tally before, after;
  std::size_t files = 0, same = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(corpusDir())) {
    if (!e.is_regular_file()) continue;
    const std::string in = readFile(e.path());
    const result p = process(plain, in);
    if (!p.ok()) continue;
    const result q = process(all, in);
    ASSERT_TRUE(q.ok()) << e.path();
    ++files;
    const std::size_t had = before.unlistedTotal;
    count(plain, in, p.bytes, before);
    count(all, in, q.bytes, after);
    if (before.unlistedTotal == had) {
      EXPECT_EQ(p.bytes, q.bytes) << e.path() << ": nothing recurred, yet the output changed";
      ++same;
    }
  }
  ASSERT_GT(files, 100u);
  EXPECT_EQ(after.unlistedTotal, 0u) << "still standing:" << top(after);
  // The figures behind the option, for whoever changes it.
  std::cout << "recurrences in unlisted fields over " << files << " files: " << before.unlistedTotal
            << " without -all-fields (" << top(before) << " ), " << after.unlistedTotal << " with it; "
            << same << " files unchanged by it; with it, " << after.listed << " remain in listed fields and "
            << after.header << " in MSH\n";
}

}  // namespace
}  // namespace nimbrel
