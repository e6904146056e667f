// Every fake value depends only on the salt and the value it replaces, so an
// archive cut into shards and run shard by shard, in separate processes, gives
// exactly the tree of one run over the whole archive.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/run.h"
#include "support/spawn.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::readFile;
using nimbrel::testing::kDevNull;
using nimbrel::testing::runNimbrel;
using nimbrel::testing::runResult;
using nimbrel::testing::sourceDir;
using nimbrel::testing::spawn;
using nimbrel::testing::tempDir;
using nimbrel::testing::waitExit;
using nimbrel::testing::writeFile;
using strings = std::vector<std::string>;

// Runs `argv` (looked up on PATH) in `cwd` with both output streams going to
// `log`; returns the exit status.
int runTool(const strings& args, const fs::path& cwd, const fs::path& log) {
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + log.string());
  const pid_t pid = spawn({.argv = args, .in = kDevNull, .out = fd, .err = fd, .cwd = cwd, .searchPath = true});
  close(fd);
  return waitExit(pid);
}

bool onPath(std::string_view tool) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    if (access((dir / tool).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

std::string replaced(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Relative paths of everything below `root`, directories marked with a
// trailing slash, in byte order.
strings entriesBelow(const fs::path& root) {
  strings out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) rel.push_back('/');
    out.push_back(std::move(rel));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Three top-level shards. The same patients recur in different shards (one
// file is copied whole into another shard), files sit at several depths,
// line ends and extensions vary, one file is skipped for its extension and
// one fails for having no message.
void buildArchive(const fs::path& root) {
  const std::string adt = readFile(sourceDir() / "examples" / "adt_a01.hl7");
  const std::string oru = readFile(sourceDir() / "examples" / "oru_r01.hl7");
  const auto put = [&](const std::string& rel, const std::string& bytes) {
    fs::create_directories((root / rel).parent_path());
    writeFile(root / rel, bytes);
  };
  for (int k = 0; k < 6; ++k) {
    // Another patient in each variant, named in the fields and in free text.
    const std::string mrn = std::to_string(5500100 + k * 37);
    const std::string name = std::string(1, static_cast<char>('A' + k)) + "LVAREZ";
    const std::string shard = "20" + std::to_string(22 + k % 3);
    put(shard + "/adt_" + std::to_string(k) + ".hl7", replaced(replaced(adt, "4471203", mrn), "OKAFOR", name));
    put(shard + "/lab/ward" + std::to_string(k % 2) + "/oru_" + std::to_string(k) + ".msg",
        replaced(replaced(oru, "4471203", mrn), "Okafor", name));
  }
  put("2022/original.hl7", adt);
  put("2024/deep/copy/of/original.HL7", adt);
  put("2023/crlf.txt", replaced(oru, "\r", "\r\n"));
  put("2023/lf.er7", replaced(adt, "\r", "\n"));
  put("2023/.hidden.dat", oru);
  put("2024/notes.bak", adt);
  put("2024/empty.hl7", "");
}

TEST(Shards, ShardsRunByGnuParallelGiveTheTreeOfOneRun) {
  ASSERT_TRUE(onPath("parallel")) << "GNU parallel is not installed; scripts/bootstrap.sh installs it "
                                     "(apt-get install parallel)";
  tempDir t;
  const fs::path log = t.path() / "parallel.log";
  ASSERT_EQ(runTool({"parallel", "--will-cite", "--version"}, t.path(), log), 0) << readFile(log);
  ASSERT_NE(readFile(log).find("GNU parallel"), std::string::npos)
      << "the parallel on PATH is not GNU parallel: " << readFile(log);

  const fs::path archive = t.path() / "archive";
  buildArchive(archive);
  const strings shards{"2022", "2023", "2024"};
  const std::string salt = "shard-salt";

  const runResult whole = runNimbrel({"-salt", salt, "-o", (t.path() / "one").string(), archive.string()});
  EXPECT_EQ(whole.status, 1) << whole.err;  // the empty file fails in both ways of running
  EXPECT_TRUE(whole.err.ends_with("nimbrel: 17 files ok, 1 errors\n")) << whole.err;

  strings cmd{"parallel", "--will-cite", "-q", "-j", "3", NIMBREL_BINARY, "-salt", salt,
              "-o", (t.path() / "sharded" / "{}").string(), "{}", ":::"};
  cmd.insert(cmd.end(), shards.begin(), shards.end());
  EXPECT_EQ(runTool(cmd, archive, log), 1) << readFile(log);  // one shard had the failed file

  const fs::path one = t.path() / "one", sharded = t.path() / "sharded";
  const strings entries = entriesBelow(one);
  ASSERT_EQ(entries, entriesBelow(sharded));
  int files = 0;
  for (const std::string& e : entries) {
    if (e.ends_with('/')) continue;
    ++files;
    EXPECT_EQ(readFile(one / e), readFile(sharded / e)) << e;
  }
  EXPECT_EQ(files, 17);

  // The same file in two shards gets the same fake values, and they are fakes.
  const std::string original = readFile(sharded / "2022" / "original.hl7");
  EXPECT_EQ(original, readFile(sharded / "2024" / "deep" / "copy" / "of" / "original.HL7"));
  EXPECT_NE(original, readFile(archive / "2022" / "original.hl7"));
  EXPECT_EQ(original.find("OKAFOR"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::cli
