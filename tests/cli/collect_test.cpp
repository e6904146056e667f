#include "cli/collect.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/run.h"

namespace nimbrel::cli {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::tempDir;
using nimbrel::testing::writeFile;
using strings = std::vector<std::string>;

// Files with the given paths below `root`, directories made as needed.
void makeTree(const fs::path& root, const strings& files) {
  for (const std::string& f : files) {
    // Also creates the root itself, and does nothing for a directory that exists, so several files
    // can share one.
    fs::create_directories((root / f).parent_path());
    // No assertion here looks at the content, so one short header serves for every file.
    writeFile(root / f, "MSH|^~\\&|A\r");
  }
}

using pairs = std::vector<std::pair<std::string, std::string>>;

// Drops the fresh flag and keeps the order, so comparing the result also checks sequence and
// repeats.
pairs jobsOf(const collection& c) {
  pairs out;
  for (const job& j : c.jobs) out.emplace_back(j.in, j.out);
  return out;
}

// Each piece carries its full stop, because names are compared with an extension that includes it.
const extSet kDefault = extSet::parse(".hl7,.txt,.msg,.dat,.er7");

// The mode is not derived from the directory: a test that passes an empty directory has to pass
// its mode too. Mode and extensions also swap places on the way to collectJobs.
collection collect(const strings& args, std::string_view outDir = "out",
                   writeMode mode = writeMode::outTree, const extSet& ext = kDefault) {
  return collectJobs(args, outDir, ext, mode);
}

TEST(ExtSet, ParsesTrimmedLowerCasedNonEmptyPieces) {
  const extSet s = extSet::parse("HL7, .Txt ,,");
  EXPECT_FALSE(s.all);
  // The text splits at commas into "HL7", " .Txt ", "" and "". Trimming and lower-casing leave
  // "hl7" and ".txt", and the two empty pieces are dropped.
  EXPECT_EQ(s.names, (std::set<std::string, std::less<>>{"hl7", ".txt"}));
  EXPECT_TRUE(s.takes("x.TXT"));
  EXPECT_FALSE(s.takes("y.hl7"));  // 'hl7' without its full stop matches nothing
}

TEST(ExtSet, OnlyALoneAsteriskTakesEverything) {
  EXPECT_TRUE(extSet::parse("*").all);
  EXPECT_TRUE(extSet::parse("*").takes("noext"));
  // The asterisk counts only as the whole, untrimmed text. In these three it is at most an
  // ordinary name "*", which no extension can equal: "noext" yields "" and "a.*" yields ".*".
  for (const char* raw : {" *", "* ", "*,.hl7"}) {
    const extSet s = extSet::parse(raw);
    EXPECT_FALSE(s.all) << raw;
    EXPECT_FALSE(s.takes("noext")) << raw;
    EXPECT_FALSE(s.takes("a.*")) << raw;  // an extension keeps its full stop
  }
}

TEST(Extension, ScansBackToTheFirstFullStopOfTheLastElement) {
  // A leading or a final full stop counts, so ".hl7" is all extension and "x." yields ".". One in
  // a directory name does not, and a backslash ends the last element just as a slash does.
  const std::pair<const char*, const char*> cases[] = {
      {".hl7", ".hl7"},
      {"archive.tar.HL7", ".hl7"},
      {"data.old/notes", ""},
      {"dir/x.TXT", ".txt"},
      {"x.", "."},
      {"noext", ""},
      {"a.b\\c", ""},
      {"d/.HIDDEN", ".hidden"},
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(extensionOf(path), want) << path;
}

TEST(Mode, InPlaceWinsOverAnOutputDirectory) {
  // An empty string stands for no output directory. It matters just while the in-place flag is
  // false.
  EXPECT_EQ(modeFor("", false), writeMode::toStdout);
  EXPECT_EQ(modeFor("out", false), writeMode::outTree);
  EXPECT_EQ(modeFor("out", true), writeMode::inPlace);
  EXPECT_EQ(modeFor("", true), writeMode::inPlace);
}

TEST(Collect, WalksDepthFirstInByteOrderOfNames) {
  tempDir t;
  const std::string in = (t.path() / "in").string();
  // Names are compared level by level, not as whole paths: "a" sorts before "a-b" and "a.hl7",
  // though '-' and '.' are lower bytes than '/'. Bytes count as unsigned, so 0xC3 comes after 'b',
  // and 'B' (0x42) comes before 'a' (0x61).
  makeTree(in, {"b.hl7", "a/z.hl7", "a.hl7", "B.hl7", "a-b/c.hl7", "\xc3\xa9.hl7"});
  const collection c = collect({in});
  ASSERT_EQ(c.err, "");
  EXPECT_EQ(jobsOf(c), (pairs{
                           {in + "/B.hl7", "out/B.hl7"},
                           {in + "/a/z.hl7", "out/a/z.hl7"},
                           {in + "/a-b/c.hl7", "out/a-b/c.hl7"},
                           {in + "/a.hl7", "out/a.hl7"},
                           {in + "/b.hl7", "out/b.hl7"},
                           {in + "/\xc3\xa9.hl7", "out/\xc3\xa9.hl7"},
                       }));
}

TEST(Collect, BasePartOnlyWithSeveralArguments) {
  tempDir t;
  const std::string in = (t.path() / "in").string(), more = (t.path() / "more").string();
  makeTree(in, {"a/b.hl7"});
  makeTree(more, {"c.hl7"});
  EXPECT_EQ(jobsOf(collect({in})), (pairs{{in + "/a/b.hl7", "out/a/b.hl7"}}));
  // With two arguments the last name of each goes in front, so a/b.hl7 moves from out/a/b.hl7 to
  // out/in/a/b.hl7.
  EXPECT_EQ(jobsOf(collect({in, more})), (pairs{
                                              {in + "/a/b.hl7", "out/in/a/b.hl7"},
                                              {more + "/c.hl7", "out/more/c.hl7"},
                                          }));
}

TEST(Collect, NamedFilesComeInArgumentOrderWhateverTheirName) {
  tempDir t;
  makeTree(t.path(), {"message.bak", "dir/x.hl7", "dir/y.bak"});
  const std::string bak = (t.path() / "message.bak").string(), dir = (t.path() / "dir").string();
  // The extension filter applies to walked files: message.bak was named and stays, while dir/y.bak
  // was found and goes. Arguments are not sorted, or dir would come first.
  EXPECT_EQ(jobsOf(collect({bak, dir})), (pairs{
                                              {bak, "out/message.bak"},
                                              {dir + "/x.hl7", "out/dir/x.hl7"},
                                          }));
}

TEST(Collect, ExtensionRulesOnWalkedFiles) {
  tempDir t;
  const std::string in = (t.path() / "in").string();
  makeTree(in, {".hl7", "archive.tar.HL7", "data.old/notes", "x.TXT", "y.hl7", "noext", ".hidden/m.msg"});
  const auto ins = [&](const extSet& e) {
    strings got;
    // The loop binds to a member of the returned temporary, which keeps the whole collection alive
    // until the loop ends. The substr removes the root and its slash.
    for (const job& j : collect({in}, "out", writeMode::outTree, e).jobs) got.push_back(j.in.substr(in.size() + 1));
    return got;
  };
  // Hidden directories are walked like others. The files data.old/notes and noext have no
  // extension and drop out.
  EXPECT_EQ(ins(kDefault), (strings{".hidden/m.msg", ".hl7", "archive.tar.HL7", "x.TXT", "y.hl7"}));
  EXPECT_EQ(ins(extSet::parse("HL7, .Txt ,,")), (strings{"x.TXT"}));
  EXPECT_EQ(ins(extSet::parse("*")),
            (strings{".hidden/m.msg", ".hl7", "archive.tar.HL7", "data.old/notes", "noext", "x.TXT", "y.hl7"}));
  EXPECT_EQ(collect({in}, "out", writeMode::outTree, extSet::parse(" *")).err, "no files to process (see -ext)");
}

TEST(Collect, LinksBelowTheRootAreFilesButARootLinkIsWalked) {
  tempDir t;
  const fs::path p = t.path();
  makeTree(p / "real", {"r.hl7"});
  makeTree(p / "in", {"a.hl7"});
  fs::create_directory_symlink(p / "real", p / "in" / "dirlink.hl7");
  // Same target as the link above, but no extension: a link below the root is judged by its own
  // name, so this one is left out.
  fs::create_directory_symlink(p / "real", p / "in" / "dirlink");
  fs::create_symlink(p / "in" / "a.hl7", p / "in" / "filelink.hl7");
  fs::create_directory_symlink(p / "in", p / "root");
  const std::string root = (p / "root").string();
  const collection c = collect({root}, "o", writeMode::outTree);
  ASSERT_EQ(c.err, "");
  // The root keeps the link's name instead of its target's, and r.hl7 never appears, because
  // dirlink.hl7 is listed and not entered.
  EXPECT_EQ(jobsOf(c), (pairs{
                           {root + "/a.hl7", "o/a.hl7"},
                           {root + "/dirlink.hl7", "o/dirlink.hl7"},
                           {root + "/filelink.hl7", "o/filelink.hl7"},
                       }));
}

TEST(Collect, ArgumentsAreCleanedOnlyWhereJoined) {
  tempDir t;
  makeTree(t.path(), {"in/a.hl7", "f.hl7"});
  const std::string in = (t.path() / "in").string();
  const std::string file = t.path().string() + "//./f.hl7";
  const collection c = collect({in + "/", file}, "out/");
  ASSERT_EQ(c.err, "");
  // Joining turns "in/" and "out/" into single slashes, while the named file keeps its "//./" as
  // typed. Its output uses just the last name.
  EXPECT_EQ(jobsOf(c), (pairs{{in + "/a.hl7", "out/in/a.hl7"}, {file, "out/f.hl7"}}));
}

TEST(Collect, AMissingArgumentStopsEverything) {
  tempDir t;
  makeTree(t.path(), {"a.hl7"});
  const std::string missing = (t.path() / "missing.hl7").string();
  const collection c = collect({(t.path() / "a.hl7").string(), missing});
  // The first argument exists, yet the result is still an error, and it names the path as given.
  EXPECT_EQ(c.err, "stat " + missing + ": No such file or directory");
}

TEST(Collect, ChecksAtTheEnd) {
  tempDir t;
  makeTree(t.path(), {"one/a.hl7", "two/a.hl7", "two/b.hl7", "f.hl7"});
  fs::create_directory(t.path() / "empty");
  const std::string one = (t.path() / "one").string(), two = (t.path() / "two").string();
  const std::string empty = (t.path() / "empty").string(), f = (t.path() / "f.hl7").string();
  constexpr std::string_view none = "no files to process (see -ext)";
  constexpr std::string_view many = "multiple files: use -o <dir> or -i";
  // Standard output takes one file from one argument. {one, empty} finds a single file but is
  // refused for its second argument, and {f, f} is refused although both name the same file.
  // Finding nothing is an error in the other modes as well.
  const struct {
    strings args;
    writeMode mode;
    std::string_view err;
  } cases[] = {
      {{f}, writeMode::toStdout, ""},
      {{one}, writeMode::toStdout, ""},
      {{two}, writeMode::toStdout, many},
      {{one, empty}, writeMode::toStdout, many},
      {{f, f}, writeMode::toStdout, many},
      {{empty}, writeMode::toStdout, none},
      {{empty}, writeMode::outTree, none},
      {{empty, empty}, writeMode::inPlace, none},
      {{two}, writeMode::inPlace, ""},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(collect(k.args, k.mode == writeMode::toStdout ? "" : "out", k.mode).err, k.err)
        << k.args[0] << " mode " << static_cast<int>(k.mode);
  }
}

TEST(Collect, UnreadableDirectoriesAreSkippedAndListed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  tempDir t;
  makeTree(t.path(), {"a.hl7", "locked/b.hl7", "z.hl7"});
  fs::permissions(t.path() / "locked", fs::perms::none);
  const collection c = collect({t.path().string()});
  fs::permissions(t.path() / "locked", fs::perms::owner_all);
  ASSERT_EQ(c.err, "");
  EXPECT_EQ(jobsOf(c), (pairs{{t.path().string() + "/a.hl7", "out/a.hl7"},
                              {t.path().string() + "/z.hl7", "out/z.hl7"}}));
  EXPECT_EQ(c.unreadable, strings{t.path().string() + "/locked"});
  EXPECT_EQ(c.unreadableWhy, "Permission denied");
}

TEST(Clashes, SameInputToSameOutputRunsOnce) {
  tempDir t;
  makeTree(t.path(), {"d/a.hl7"});
  const std::string d = (t.path() / "d").string(), a = d + "/a.hl7";
  EXPECT_EQ(jobsOf(collect({a, a})), (pairs{{a, "out/a.hl7"}}));
  // Three spellings of one directory lead to the same input and output, so one job remains. Having
  // several arguments is what adds the "d" part.
  EXPECT_EQ(jobsOf(collect({d, d + "/", t.path().string() + "/./d"})), (pairs{{a, "out/d/a.hl7"}}));
  // Beside its directory the file has two outputs, so both jobs stay.
  EXPECT_EQ(jobsOf(collect({a, d})), (pairs{{a, "out/a.hl7"}, {a, "out/d/a.hl7"}}));
}

TEST(Clashes, TwoInputsForOneOutputAreRefused) {
  tempDir t;
  makeTree(t.path(), {"x/d/a.hl7", "y/d/a.hl7", "x/f.hl7", "y/f.hl7"});
  const std::string x = (t.path() / "x").string(), y = (t.path() / "y").string();
  // Just the last name of an argument reaches the output path, so x/d and y/d both map to out/d.
  // The message names the inputs in argument order.
  EXPECT_EQ(collect({x + "/d", y + "/d"}).err,
            "output out/d/a.hl7 would be written from both " + x + "/d/a.hl7 and " + y + "/d/a.hl7");
  EXPECT_EQ(collect({x + "/f.hl7", y + "/f.hl7"}).err,
            "output out/f.hl7 would be written from both " + x + "/f.hl7 and " + y + "/f.hl7");
  // Only the output tree uses those paths.
  EXPECT_EQ(collect({x + "/f.hl7", y + "/f.hl7"}, "out", writeMode::inPlace).err, "");
}

TEST(Clashes, AnOutputThatIsAnInputIsRefused) {
  tempDir t;
  makeTree(t.path(), {"d/a.hl7", "e/b.hl7"});
  const std::string d = (t.path() / "d").string(), e = (t.path() / "e").string();
  EXPECT_EQ(collect({d}, d).err,
            "output " + d + "/a.hl7 would overwrite the input " + d + "/a.hl7; use -i to rewrite files in place");
  // Through an output directory that is a link, against another job's input.
  fs::create_directory_symlink(e, t.path() / "out");
  const std::string out = (t.path() / "out").string();
  EXPECT_EQ(collect({d + "/a.hl7", e + "/b.hl7"}, out).err,
            "output " + out + "/b.hl7 would overwrite the input " + e + "/b.hl7; use -i to rewrite files in place");
  // A link or hard link at an output's name is replaced, so one to an input is no clash.
  fs::create_directories(t.path() / "out2");
  fs::create_symlink(d + "/a.hl7", t.path() / "out2" / "a.hl7");
  fs::create_hard_link(e + "/b.hl7", t.path() / "out2" / "b.hl7");
  EXPECT_EQ(collect({d + "/a.hl7", e + "/b.hl7"}, (t.path() / "out2").string()).err, "");
}

TEST(Clashes, InPlaceRewritesEachDirectoryEntryOnce) {
  tempDir t;
  makeTree(t.path(), {"d/a.hl7", "d/b.hl7"});
  const std::string d = (t.path() / "d").string(), a = d + "/a.hl7";
  // The relative target resolves inside d, so the link leads to d/a.hl7.
  fs::create_symlink("a.hl7", d + "/link.hl7");
  fs::create_hard_link(a, d + "/hard.hl7");
  // The link is rewritten at its target, so it is the same work as a.hl7; a
  // hard link is a name of its own that the rename replaces separately. Each
  // job keeps the path that its write replaces.
  EXPECT_EQ(jobsOf(collect({a, d, d + "/link.hl7", t.path().string() + "/./d/a.hl7"}, "", writeMode::inPlace)),
            (pairs{{a, a}, {d + "/b.hl7", d + "/b.hl7"}, {d + "/hard.hl7", d + "/hard.hl7"}}));
  // Given alone, the link stays the input path while the output is its target, so the two can
  // differ even in place.
  EXPECT_EQ(jobsOf(collect({d + "/link.hl7"}, "", writeMode::inPlace)), (pairs{{d + "/link.hl7", a}}));
}

TEST(Clashes, OutputsThatExistAreTold) {
  tempDir t;
  const fs::path in = t.path() / "in", out = t.path() / "out";
  makeTree(in, {"a/x.hl7", "a/y.hl7", "b/z.hl7", "link/y.hl7", "link/w.hl7", "file.hl7/q.hl7", "d.hl7"});
  makeTree(out, {"a/x.hl7", "file.hl7"});
  makeTree(t.path() / "real", {"y.hl7"});
  fs::create_directory_symlink(t.path() / "real", out / "link");
  fs::create_symlink("nowhere", out / "d.hl7");
  const collection c = collect({in.string()}, out.string());
  ASSERT_EQ(c.err, "");
  std::vector<std::pair<std::string, bool>> fresh;
  for (const job& j : c.jobs) fresh.emplace_back(j.out.substr(out.string().size() + 1), j.fresh);
  EXPECT_EQ(fresh, (std::vector<std::pair<std::string, bool>>{
                       {"a/x.hl7", false},
                       {"a/y.hl7", true},
                       {"b/z.hl7", true},  // below a missing directory
                       {"d.hl7", false},   // a dangling link is there, to be replaced
                       {"file.hl7/q.hl7", true},
                       {"link/w.hl7", true},
                       {"link/y.hl7", false},  // through a link to a directory, which fails when written
                   }));
}

}  // namespace
}  // namespace nimbrel::cli
