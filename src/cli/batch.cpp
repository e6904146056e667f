#include "cli/batch.h"

#include "cli/fatal.h"

namespace nimbrel::cli {

int runBatch(const options&, const scrubber&) {
  fatal("file and directory arguments are not supported yet; use - for standard input");
}

}  // namespace nimbrel::cli
