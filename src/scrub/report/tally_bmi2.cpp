// The segment shapes of shape.h, compiled with BMI2 and POPCNT (see CMakeLists.txt).
#include "scrub/report/shape.h"

namespace nimbrel {

std::uint64_t shapeBmi2(std::string_view body, std::size_t readable, char fs, segmentTally& s) {
  return shapeOf<true>(body, readable, fs, s);
}

}  // namespace nimbrel
