// Where the public sample corpus of real HL7 files lives. It sits outside the
// repository, so the tests that read it skip themselves when it is absent.
#pragma once

#include <vector>

#include "support/sample_corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace nimbrel::testing {

struct corpusLocation {
  std::filesystem::path dir;
  // Named by NIMBREL_CORPUS_DIR (environment or CMake cache) rather than found
  // beside the source tree: then a missing directory is an error, not a skip.
  bool named = false;
  bool present() const { return std::filesystem::is_directory(dir); }
};

// $NIMBREL_CORPUS_DIR when set and non-empty, else the build's NIMBREL_CORPUS_DIR
// cache value, else ../shared/corpus/real beside the source tree.
corpusLocation realCorpus();
std::filesystem::path corpusDir();

// The corpus's own files, each named by its path below the corpus, in byte order
// of names; the files at its top describe it and are left out.
std::vector<sampleFile> realCorpusFiles();

// The one line a test prints when it skips for want of the corpus.
std::string corpusSkipText();
// The failure text when a named corpus directory does not exist.
std::string corpusMissingText();

}  // namespace nimbrel::testing

// At the top of a test that reads the real corpus: skips the test when no corpus
// is configured and fails it when the configured directory does not exist.
#define NIMBREL_REQUIRE_REAL_CORPUS()                                                    \
  do {                                                                                   \
    const ::nimbrel::testing::corpusLocation corpus_ = ::nimbrel::testing::realCorpus(); \
    if (!corpus_.present()) {                                                            \
      if (corpus_.named) GTEST_FAIL() << ::nimbrel::testing::corpusMissingText();        \
      GTEST_SKIP() << ::nimbrel::testing::corpusSkipText();                              \
    }                                                                                    \
  } while (0)
