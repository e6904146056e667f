/*
 * Builds hidden temporary names and takes them apart again. Parsing works back from the
 * fixed-length end, so a stem that itself contains the mark is still recovered whole.
 */
#include "cli/tempnames.h"

#include <cctype>

namespace nimbrel::cli {
namespace {

constexpr std::size_t kMaxStem = 200;
constexpr std::string_view kMark = ".nimbrel-tmp-";
constexpr std::size_t kRandom = 6;

}  // namespace

std::string_view temporaryStemOf(std::string_view name) { return name.substr(0, kMaxStem); }

std::string temporaryName(std::string_view name, std::string_view six) {
  std::string t = ".";
  t.append(temporaryStemOf(name)).append(kMark).append(six);
  return t;
}

std::string_view temporaryStem(std::string_view entry) {
  // The dot, the 13-byte mark and 6 random characters make 20, so the shortest entry accepted has
  // 21 bytes and a one-byte stem.
  const std::size_t fixed = 1 + kMark.size() + kRandom;
  if (entry.size() <= fixed || entry.front() != '.') return {};
  const std::string_view tail = entry.substr(entry.size() - kMark.size() - kRandom);
  if (!tail.starts_with(kMark)) return {};
  for (char c : tail.substr(kMark.size()))
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return {};  // the C locale: ASCII only
  return entry.substr(1, entry.size() - fixed);
}

}  // namespace nimbrel::cli
