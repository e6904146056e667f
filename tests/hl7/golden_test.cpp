// Pins the output for every file of the real corpus under a fixed salt and each
// flag combination, so that speed work can never change a byte. The digests were
// made by the straightforward implementation, before any caching or fast path.
// Regenerate them only for an intended change of output.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scrub/message.h"
#include "support/engine.h"
#include "support/run.h"

namespace nimbrel {
namespace {

std::string sha256Hex(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

TEST(Golden, CorpusOutputIsPinned) {
  std::ifstream golden(testing::sourceDir() / "tests" / "data" / "corpus_golden.tsv");
  ASSERT_TRUE(golden) << "tests/data/corpus_golden.tsv missing";
  std::string line;
  int checked = 0;
  while (std::getline(golden, line)) {
    std::istringstream row(line);
    std::string flags, path, want;
    std::getline(row, flags, '\t');
    std::getline(row, path, '\t');
    std::getline(row, want, '\t');
    const scrubber s{"golden", flags.find("providers") != std::string::npos,
                     flags.find("keep-acc") != std::string::npos};
    const result r = process(s, testing::readFile(testing::corpusDir() / path));
    const std::string got = r.ok() ? sha256Hex(r.bytes) : "no-message";
    EXPECT_EQ(got, want) << flags << " " << path;
    ++checked;
  }
  EXPECT_GT(checked, 2000);
}

}  // namespace
}  // namespace nimbrel
