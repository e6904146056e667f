// Pins the output byte for byte under a fixed salt and each flag combination, so
// that speed work and rewrites can never change a byte: on the generated sample
// corpus, which lives in the repository (tests/data/sample_golden.tsv, which pins
// every generated input as well), and on the public sample corpus of real files
// when it is at hand (tests/data/corpus_golden.tsv). The first digests were made
// by the straightforward implementation, before any caching or fast path.
//
// Regenerate them only for an intended change of output:
//   NIMBREL_WRITE_GOLDEN=1 build/release/nimbrel_tests --gtest_filter='Golden.*'
// rewrites both files in the source tree (the real-corpus one only where the
// corpus is found) and skips the comparison; review the diff before committing.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/nimbrel.hpp"
#include "support/corpus.h"
#include "support/run.h"
#include "support/sample_corpus.h"

namespace nimbrel {
namespace {

constexpr std::string_view kSalt = "golden";

struct flagSet {
  const char* name;  // as in the digest files
  bool providers;
  bool keepAcc;
  bool allFields = false;
  const char* profile = "";
};

constexpr flagSet kFlagSets[] = {
    {"-", false, false},
    {"providers", true, false},
    {"keep-acc", false, true},
    {"providers,keep-acc", true, true},
    {"all-fields,providers", true, false, true},
    {"profile=safe-harbor", false, false, false, "safe-harbor"},
    {"profile=safe-harbor,all-fields,providers", true, false, true, "safe-harbor"}};

// The row of the sample digests that pins a generated input rather than an output.
constexpr std::string_view kInputRow = "input";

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

using digestKey = std::pair<std::string, std::string>;  // flags, file name
using digestTable = std::map<digestKey, std::string>;
using fileList = std::vector<testing::sampleFile>;

// Every flag combination over every file, and with `withInputs` the input's own digest.
digestTable digestsOf(const fileList& files, bool withInputs) {
  digestTable t;
  for (const flagSet& f : kFlagSets) {
    const deidentifier d({.salt = std::string(kSalt),
                          .providers = f.providers,
                          .keepAcc = f.keepAcc,
                          .allFields = f.allFields,
                          .profile = f.profile});
    for (const testing::sampleFile& file : files) {
      const output out = d.process(file.bytes);
      t[{f.name, file.name}] = out.ok()                                ? sha256Hex(out.bytes)
                               : out.kind == errorKind::noMessage ? "no-message"
                                                                  : "error: " + out.text;
    }
  }
  if (withInputs)
    for (const testing::sampleFile& file : files) t[{std::string(kInputRow), file.name}] = sha256Hex(file.bytes);
  return t;
}

// Rows "flags TAB name TAB digest", the input rows first, then flag by flag in
// the order of kFlagSets, each by name.
void writeTable(const std::filesystem::path& p, const digestTable& t) {
  std::vector<std::string> order{std::string(kInputRow)};
  for (const flagSet& f : kFlagSets) order.push_back(f.name);
  std::string text;
  for (const std::string& flags : order)
    for (const auto& [key, digest] : t)
      if (key.first == flags) text += key.first + '\t' + key.second + '\t' + digest + '\n';
  testing::writeFile(p, text);
}

digestTable readTable(const std::filesystem::path& p) {
  std::ifstream in(p);
  digestTable t;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string flags, name, digest;
    std::getline(row, flags, '\t');
    std::getline(row, name, '\t');
    std::getline(row, digest, '\t');
    t[{flags, name}] = digest;
  }
  return t;
}

// Every difference between the pinned and the computed digests, at most 20 of
// them spelled out.
void expectSame(const digestTable& pinned, const digestTable& got, std::string_view file) {
  std::size_t differences = 0;
  const auto report = [&](const digestKey& k, std::string_view want, std::string_view have) {
    if (++differences <= 20)
      ADD_FAILURE() << file << ": " << k.first << " " << k.second << ": pinned " << want << ", got " << have;
  };
  for (const auto& [k, want] : pinned) {
    const auto it = got.find(k);
    if (it == got.end()) {
      report(k, want, "no such file");
    } else if (it->second != want) {
      report(k, want, it->second);
    }
  }
  for (const auto& [k, have] : got)
    if (!pinned.contains(k)) report(k, "nothing", have);
  EXPECT_EQ(differences, 0u) << file << ": differences in all (see above for the first 20); an input row that differs "
                             << "means the generator changed, an output row that the engine did";
}

// Compares with the pinned table, or rewrites it when NIMBREL_WRITE_GOLDEN is set.
void pin(const fileList& files, bool withInputs, const std::filesystem::path& table, std::size_t atLeast) {
  const digestTable got = digestsOf(files, withInputs);
  const char* write = std::getenv("NIMBREL_WRITE_GOLDEN");
  if (write != nullptr && *write != '\0') {
    writeTable(table, got);
    GTEST_SKIP() << "NIMBREL_WRITE_GOLDEN is set: wrote " << got.size() << " digests to " << table.string();
  }
  ASSERT_TRUE(std::filesystem::exists(table)) << table << " missing";
  const digestTable pinned = readTable(table);
  EXPECT_GE(pinned.size(), atLeast) << table;
  expectSame(pinned, got, table.filename().string());
}

std::filesystem::path dataFile(std::string_view name) { return testing::sourceDir() / "tests" / "data" / name; }

TEST(Golden, SampleCorpusOutputIsPinned) {
  const fileList& files = testing::sampleCorpus();
  pin(files, true, dataFile("sample_golden.tsv"), std::size(kFlagSets) * files.size());
}

TEST(Golden, CorpusOutputIsPinned) {
  NIMBREL_REQUIRE_REAL_CORPUS();
  pin(testing::realCorpusFiles(), false, dataFile("corpus_golden.tsv"), 2000);
}

}  // namespace
}  // namespace nimbrel
