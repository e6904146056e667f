// Free-text replacement: every recorded value that occurs as a whole word.
#pragma once

namespace nimbrel {

class textPattern {
 public:
  virtual ~textPattern() = default;
};

}  // namespace nimbrel
