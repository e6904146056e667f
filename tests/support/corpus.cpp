/*
 * Finds the sample corpus and loads its files for the tests. The other functions take the
 * directory from realCorpus, which looks it up again on each call.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>

#include "support/run.h"

namespace nimbrel::testing {

corpusLocation realCorpus() {
  const char* env = std::getenv("NIMBREL_CORPUS_DIR");
  if (env != nullptr && *env != '\0') return {env, true};
  if (std::string_view(NIMBREL_CORPUS_DIR).size() > 0) return {NIMBREL_CORPUS_DIR, true};
  return {sourceDir().parent_path() / "shared" / "corpus" / "real", false};
}

std::filesystem::path corpusDir() { return realCorpus().dir; }

std::vector<sampleFile> realCorpusFiles() {
  const std::filesystem::path root = corpusDir();
  std::vector<sampleFile> out;
  // Throws if the directory is missing, so callers check present() first. Files directly in the
  // root are skipped.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().parent_path() != root)
      out.push_back({e.path().lexically_relative(root).string(), readFile(e.path())});
  // Directory iteration has no specified order; sorting by name makes runs repeatable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::string corpusSkipText() {
  return "skipped: needs the public sample corpus, not found at " + corpusDir().string() +
         "; set NIMBREL_CORPUS_DIR (environment or CMake cache variable) to its directory to run it";
}

std::string corpusMissingText() {
  return "NIMBREL_CORPUS_DIR names " + corpusDir().string() + ", which is not a directory";
}

}  // namespace nimbrel::testing
