// Names in free text that no field recorded, told by what stands beside them: a
// title ("Mr. Ly"), a relation word ("his wife Ana Lopez"), a listed given name
// beside a family-name shape ("Maria Gonzales"), a recorded name beside an
// unrecorded one; and recorded values glued into longer words ("MRN1234567",
// "doe_jane_1234567.pdf"). English words first: the tables are in names.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scrub/text/patterns.h"

namespace nimbrel {

// What a found word stands for, which says how it is replaced.
enum class nameRole : std::uint8_t {
  given,     // a given name
  family,    // a family name
  recorded,  // a recorded value: a piece of a glued word, or a word only an earlier message recorded
};

struct nameHit {
  std::size_t start = 0, end = 0;  // the bytes to replace, [start, end) of the text
  nameRole role = nameRole::family;
  pattern category = pattern::nameTitle;  // the detector, for the report (not for `recorded`)
};

// Finds the names of a text, reusing its storage text after text.
class nameFinder {
 public:
  // Where `word` (as written: any case, ASCII letters or digits) is recorded, asked
  // with the caller's `context`: nowhere; as a value that this message's matcher
  // replaces; guarded (replaced only beside a title or a name); or only in an
  // earlier message's memory, whose records the finder replaces itself.
  enum class recordedIn : std::uint8_t { nowhere, matched, guarded, earlier };
  using recordedTest = recordedIn (*)(const void* context, std::string_view word);

  // Replaces `hits` by the names of `t`, left to right, without overlaps;
  // `component` is the message's component separator.
  // `recorded` is asked about words beside which a name may stand, about the
  // pieces of glued words (a hit when recorded) and, with `earlier`, about every
  // capitalised word (a hit when recorded only in an earlier message).
  void find(std::string_view t, char component, recordedTest recorded, const void* context, bool earlier,
            std::vector<nameHit>& hits);

 private:
  struct word {
    std::uint32_t start, end;
    std::uint8_t shape;  // kCapital, kAllCaps, kGlued (see names.cpp)
    std::uint8_t gap;    // what lies between it and the next word (see names.cpp)
    std::uint16_t flags;  // what the tables say of it, once looked up (see names.cpp)
  };
  struct reading;  // one text's words read for names (names.cpp)
  void cut(std::string_view t, char component);
  // Adds, in order, every other word of `t` that is a name of `hits` in any
  // letter case ("Escort Kwame Murphy" found: the "MURPHY^KWAME" before it too).
  void addRecurrences(std::string_view t, std::vector<nameHit>& hits) const;
  // The table flags of word `w` of `t`, looked up on the first call.
  std::uint16_t flags(std::string_view t, std::size_t w);

  std::vector<word> words_;
};

// Whether `upper` (upper-case ASCII) is a title, a relation word or one of the
// listed given names that are everyday English words too: the tables of names.cpp,
// for tests.
bool isNameTitle(std::string_view upper);
bool isRelationWord(std::string_view upper);
bool isCommonWordName(std::string_view upper);

}  // namespace nimbrel
