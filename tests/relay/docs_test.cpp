// The man page and the bash completion name every option of the relay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(RelayDocs, ManPageAndCompletionNameEveryOption) {
  const std::string man = testing::readFile(testing::sourceDir() / "doc" / "nimbrel-mllp.1");
  const std::string completion = testing::readFile(testing::sourceDir() / "doc" / "nimbrel-mllp.bash-completion");
  const std::vector<std::string> names = optionNames();
  // Without this count, a change in the usage layout could leave the list empty and the loop would
  // pass without checking anything.
  ASSERT_EQ(names.size(), 20U);
  for (const std::string& name : names) {
    std::string roff;  // roff writes a minus sign as \-
    for (char c : name) roff.append(c == '-' ? "\\-" : std::string(1, c));
    EXPECT_TRUE(man.find("\n.B " + roff + "\n") != std::string::npos ||
                man.find("\n.BI " + roff + " ") != std::string::npos)
        << "doc/nimbrel-mllp.1 has no entry for " << name;
    // The character after the name stops a longer option from vouching for a shorter one:
    // "--foo-bar" does not count as "--foo".
    EXPECT_TRUE(completion.find(name + " ") != std::string::npos || completion.find(name + "\n") != std::string::npos ||
                completion.find(name + "'") != std::string::npos)
        << "the completion does not offer " << name;
  }
}

}  // namespace
}  // namespace nimbrel::relay
