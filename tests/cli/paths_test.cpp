/*
 * Checks the four path functions against fixed strings; no test creates a file, so the results
 * must follow from the text alone.
 */
#include "cli/paths.h"

#include <gtest/gtest.h>

#include <utility>

namespace nimbrel::cli {
namespace {

using cases = std::initializer_list<std::pair<const char*, const char*>>;

// A ".." removes the element before it, is dropped at the root and stays at the front of a
// relative path: "../../a/.." loses just "a".
TEST(Paths, CleanIsLexical) {
  for (const auto& [in, want] : cases{
           {"", "."},
           {".", "."},
           {"a//b", "a/b"},
           {"a/./b/", "a/b"},
           {"a/../b", "b"},
           {"a/..", "."},
           {"../a", "../a"},
           {"../../a/..", "../.."},
           {"/..", "/"},
           {"/../a", "/a"},
           {"//a//", "/a"},
           {"out/./x/../y.hl7", "out/y.hl7"},
       })
    EXPECT_EQ(clean(in), want) << in;
}

TEST(Paths, JoinSkipsEmptyPartsAndCleans) {
  EXPECT_EQ(join({"out", "", "a/b.hl7"}), "out/a/b.hl7");
  EXPECT_EQ(join({"out/", "in/", "x.hl7"}), "out/in/x.hl7");
  EXPECT_EQ(join({"", "x.hl7"}), "x.hl7");
  EXPECT_EQ(join({"/", "x"}), "/x");
  // With nothing to join the result stays empty, unlike clean(""), which gives ".".
  EXPECT_EQ(join({"", ""}), "");
}

TEST(Paths, BaseNameIsTheLastElement) {
  for (const auto& [in, want] : cases{
           {"a/b", "b"}, {"a/b/", "b"}, {"b", "b"}, {"/", "/"}, {"//", "/"}, {"", "."}, {"a/.", "."}, {"-", "-"}})
    EXPECT_EQ(baseName(in), want) << in;
}

// Cleaning "link/../b" first would give ".", another directory when link is a symbolic link.
TEST(Paths, DirNameKeepsThePathAsWritten) {
  for (const auto& [in, want] : cases{
           {"a/b", "a"}, {"b", "."}, {"/b", "/"}, {"a/b/c", "a/b"}, {"link/../b", "link/.."}})
    EXPECT_EQ(dirName(in), want) << in;
}

}  // namespace
}  // namespace nimbrel::cli
