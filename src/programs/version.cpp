#include "programs/version.h"

namespace nimbrel {

std::string_view versionNumber() { return NIMBREL_VERSION; }

std::string_view disclaimerText() {
  return "Provided as is, with no warranty of any kind.\n"
         "It may not remove all patient data (PHI). Reviewing the output and protecting PHI are\n"
         "your responsibility.\n"
         "Full disclaimer: " NIMBREL_DISCLAIMER_URL "\n";
}

std::string versionText(std::string_view program) {
  std::string v(program);
  v.append(" " NIMBREL_VERSION "\n\n").append(disclaimerText());
  return v;
}

}  // namespace nimbrel
