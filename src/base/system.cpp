/*
 * Counts the processors in the affinity mask, or answers 1 when the query fails.
 */
#include "base/system.h"

#include <sched.h>

namespace nimbrel {

unsigned processorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return 1;
}

}  // namespace nimbrel
