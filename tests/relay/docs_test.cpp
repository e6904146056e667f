// The man page and the bash completion name every option of the relay; the
// man page describes every metric of the relay's lists, and the --stats line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "relay/counters.h"
#include "relay/options.h"
#include "support/run.h"

namespace nimbrel::relay {
namespace {

std::vector<std::string> optionNames() {
  const std::string usage = usageText(1);
  std::vector<std::string> names;
  // The newline and two-space indent belong to the match, so an option mentioned inside a
  // description is not taken for an entry.
  for (std::size_t at = usage.find("\n  --"); at != std::string::npos; at = usage.find("\n  --", at + 1)) {
    const std::size_t from = at + 3;
    // Skipping three bytes lands on the first dash: "\n  --x DIR" yields "--x". A name that ends
    // the text also works, since substr clamps the huge length.
    names.push_back(usage.substr(from, usage.find_first_of(" \n", from) - from));
  }
  return names;
}

std::string manPage() { return nimbrel::testing::readFile(nimbrel::testing::sourceDir() / "doc" / "nimbrel-mllp.1"); }

// roff writes a minus sign as \-.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) out.append(c == '-' ? "\\-" : std::string(1, c));
  return out;
}

// The part of `man` from `begin` to the next line starting with `end`, with
// roff's no-hyphenation marks (\%) dropped.
std::string excerpt(const std::string& man, const std::string& begin, std::string_view end) {
  const std::size_t from = man.find(begin);
  if (from == std::string::npos) return {};
  std::string out;
  const std::size_t to = man.find(std::string("\n").append(end), from + begin.size());
  const std::string_view part = std::string_view(man).substr(from, to - from);
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part.compare(i, 2, "\\%") == 0) {
      ++i;
    } else {
      out.push_back(part[i]);
    }
  }
  return out;
}

TEST(RelayDocs, ManPageAndCompletionNameEveryOption) {
  const std::string man = manPage();
  const std::string completion =
      nimbrel::testing::readFile(nimbrel::testing::sourceDir() / "doc" / "nimbrel-mllp.bash-completion");
  const std::vector<std::string> names = optionNames();
  ASSERT_EQ(names.size(), 26U);
  for (const std::string& name : names) {
    EXPECT_TRUE(man.find("\n.B " + roff(name) + "\n") != std::string::npos ||
                man.find("\n.BI " + roff(name) + " ") != std::string::npos)
        << "doc/nimbrel-mllp.1 has no entry for " << name;
    EXPECT_TRUE(completion.find(name + " ") != std::string::npos || completion.find(name + "\n") != std::string::npos ||
                completion.find(name + "'") != std::string::npos)
        << "the completion does not offer " << name;
  }
}

// Each family has an entry in METRICS opening with its type and, when not
// every relay has it, the option that gives it: "(gauge, \-\-to) ...". Each
// outcome is there as "RESULT reason"; no entry names a family the relay lacks.
TEST(RelayDocs, ManPageDescribesEveryMetric) {
  const std::string section = excerpt(manPage(), "\n.SH METRICS\n", ".SH ");
  ASSERT_FALSE(section.empty()) << "doc/nimbrel-mllp.1 has no METRICS section";
  std::set<std::string> names;
  for (const family& f : relay::testing::relayFamilies()) {
    names.emplace(f.name);
    const std::string_view only = f.by == relays::downstream  ? ", --to"
                                  : f.by == relays::directory ? ", --to-dir"
                                                              : "";
    const std::string opening = "(" + std::string(typeName(f.type)) + roff(only) + ") ";
    EXPECT_NE(section.find("\n.TP\n.B " + std::string(f.name) + "\n" + opening), std::string::npos)
        << "METRICS in doc/nimbrel-mllp.1 has no entry for " << f.name << " opening with " << opening;
  }
  for (const outcomeName& o : kOutcomes) {
    const std::string pair = std::string(o.result) + " " + std::string(o.reason);
    EXPECT_NE(section.find(pair), std::string::npos) << "METRICS in doc/nimbrel-mllp.1 does not name " << pair;
  }
  for (std::size_t at = section.find("\n.TP\n.B "); at != std::string::npos; at = section.find("\n.TP\n.B ", at + 1)) {
    const std::size_t from = at + 8;
    const std::string name = section.substr(from, section.find('\n', from) - from);
    EXPECT_TRUE(names.contains(name)) << "METRICS in doc/nimbrel-mllp.1 names " << name << ", which the relay lacks";
  }
}

// The --stats entry names every part of the line ("{} bytes skipped outside
// frames" as "bytes skipped outside frames").
TEST(RelayDocs, ManPageDescribesTheStatsLine) {
  std::string entry = excerpt(manPage(), "\n.BI \\-\\-stats ", ".TP");
  ASSERT_FALSE(entry.empty()) << "doc/nimbrel-mllp.1 has no entry for --stats";
  for (char& c : entry)
    if (c == '\n') c = ' ';
  for (const metric& m : kMetrics) {
    if (m.stats.empty()) continue;
    std::string words;
    for (char c : m.stats.substr(m.stats.find("{}") + 2))
      if (c != '(' && c != ')' && c != ',') words.push_back(c);
    words.erase(0, words.find_first_not_of(' '));
    EXPECT_NE(entry.find(words), std::string::npos) << "the --stats entry in doc/nimbrel-mllp.1 does not name " << words;
  }
}

// The shipped unit and settings agree with the program: systemd is told when
// it is ready, reloads with SIGHUP, leaves a bad option or rules file stopped
// (status 2), waits out the longest drain, and listens where the program does.
TEST(RelayDocs, SystemdUnitAndSettingsFitTheProgram) {
  const std::string unit = nimbrel::testing::readFile(nimbrel::testing::sourceDir() / "doc" / "nimbrel-mllp.service");
  for (const char* line : {"Type=notify", "ExecReload=/bin/kill -HUP $MAINPID", "RestartPreventExitStatus=2",
                           "User=nimbrel-mllp", "Group=nimbrel-mllp", "StateDirectoryMode=0750"})
    EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << "the unit lacks " << line;
  const std::size_t at = unit.find("\nTimeoutStopSec=");
  ASSERT_NE(at, std::string::npos);
  const config defaults;
  EXPECT_GT(std::stod(unit.substr(at + 16)), (defaults.ackTimeout + defaults.frameTimeout).count());
  const std::string conf = nimbrel::testing::readFile(nimbrel::testing::sourceDir() / "doc" / "nimbrel-mllp.conf");
  EXPECT_NE(conf.find("\nLISTEN=" + format(defaults.listen) + "\n"), std::string::npos);
  const std::string users = nimbrel::testing::readFile(nimbrel::testing::sourceDir() / "doc" / "nimbrel-mllp.sysusers");
  EXPECT_NE(users.find("\nu nimbrel-mllp - "), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::relay
