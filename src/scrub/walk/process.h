// The message loop: segments in, each closed message out to a sink, in one
// reusable object per thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/nimbrel.hpp"
#include "scrub/walk/message.h"

namespace nimbrel {
class tally;  // the counts behind a report (scrub/report/tally.h)
}

namespace nimbrel {

// Runs the two passes over the messages of a buffer and hands each closed message
// to a sink, assembled once from the input and the rewritten segments. Reused
// message after message: its storage is cleared between messages, never freed.
class engine {
 public:
  engine() = default;
  engine(engine&&) = default;
  engine& operator=(engine&&) = default;

  // Starts a new input: nothing found, nothing held back.
  void reset();

  // Processes `in`: the start of an input, or a piece that begins with an MSH
  // segment start, ending at the end of the input or just before an MSH segment
  // start (messages never span two calls). Output is held back until a message
  // has been found in this input, then goes to `out` a message at a time.
  void run(const scrubber& s, std::string_view in, sink& out);

  // Whether any segment of this input so far is an MSH or a listed segment.
  bool found() const { return found_; }

  // Where the counts of later runs go; null (the default): nothing is counted.
  void countInto(tally* t) { counts_ = t; }

  // The end of an input: true, with everything written to `out`, when a message
  // was found; false, with the held-back bytes dropped, when none was.
  bool finish(sink& out);

 private:
  // Where a segment's text now is.
  enum class source : std::uint8_t {
    input,       // as it came: a segment queued for the second pass, not rewritten yet
    firstPass,   // rewritten by the first pass, in `first_`
    secondPass,  // rewritten by the second pass, in `second_`
  };
  // A segment that is rewritten or waits for the second pass.
  struct edit {
    std::size_t off, len;  // in the input piece
    source where;
    std::size_t at, n;     // the new text in its buffer
  };
  // A segment queued for the second pass, with its id's rules.
  struct queued {
    std::size_t edit;  // index into edits_
    const segmentRules* rules;
  };

  std::string_view textOf(std::string_view in, const edit& e) const;
  // A message opened under custom rules: its year, its patient, its MSH-7.
  void openCustom(const scrubber& s, std::string_view in, std::size_t off, std::string_view seg,
                  segmentTally* counts);

  void close(std::string_view in, std::size_t upTo, sink& out);
  // Moves what the permutation of identifiers counted into the report's counts
  // and the run's count of small shapes.
  void takePermutedCounts(const scrubber& s);
  void put(std::string_view bytes, sink& out);

  msg m_;
  tally* counts_ = nullptr;
  std::vector<edit> edits_;
  std::vector<queued> queue_;       // segments with free text, for the second pass
  std::string first_;               // segments rewritten by the first pass
  std::string second_;              // ... and by the second
  std::string held_;                // output before the first message was found
  std::size_t emitted_ = 0;         // the input up to here has gone out
  bool found_ = false;
  bool midInput_ = false;  // some piece of this input has been run
};

// An input that arrives in pieces, cut into runs of whole messages for `engine`.
// Holds the input from the start of the last message that may still be open.
class streamCutter {
 public:
  void feed(const scrubber& s, std::string_view bytes, sink& out);
  void countInto(tally* t) { e_.countInto(t); }
  // The end of the input; false when it held no message (see engine::finish).
  bool finish(const scrubber& s, sink& out);

 private:
  engine e_;
  std::string pending_;
  std::size_t scan_ = 0;  // where the search for the next MSH line resumes
};

}  // namespace nimbrel
