// A corpus of generated HL7 files that lives in the repository as code: the same
// bytes on every platform, compiler and run, with no file to ship. The engine's
// output on it is pinned in tests/data/sample_golden.tsv, together with the
// digest of every input, so the generator is frozen: a change to any file it
// makes shows up as a changed input. New shapes go into a new series, never into
// the files that exist.
#pragma once

#include <string>
#include <vector>

namespace nimbrel::testing {

struct sampleFile {
  std::string name;  // "<series>/<number>.hl7"
  std::string bytes;
};

// Every file of every series, series by series, each in number order. Built once.
const std::vector<sampleFile>& sampleCorpus();

}  // namespace nimbrel::testing
