// The segment masks of mask.h, compiled with BMI2 and POPCNT (see CMakeLists.txt).
#include "scrub/report/fieldmask.h"

namespace nimbrel {

std::uint64_t maskBmi2(std::string_view body, std::size_t readable, char fs, segmentTally& s) {
  return maskOf<true>(body, readable, fs, s);
}

}  // namespace nimbrel
