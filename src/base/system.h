// Facts about the machine the process runs on.
#pragma once

namespace nimbrel {

// The processors this process may run on (its affinity mask); at least 1.
unsigned processorCount();

}  // namespace nimbrel
