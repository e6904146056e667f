// Writes the in-repository sample corpus under a directory, one file per
// sample ("<series>/<number>.hl7"), for the Python tests to read.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/sample_corpus.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_sample_corpus DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const nimbrel::testing::sampleFile& f : nimbrel::testing::sampleCorpus()) {
    const std::filesystem::path p = root / f.name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "write_sample_corpus: cannot write %s\n", p.c_str());
      return 1;
    }
  }
  return 0;
}
