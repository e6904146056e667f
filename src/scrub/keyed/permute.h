// The identifier permutation: a keyed, format-preserving permutation of the
// identifiers of each shape, so that no two identifiers ever share a fake. FF1
// (ff1.h) under a key that HKDF-SHA256 derives from the salt; the salt itself
// never keys the cipher. No inverse is offered.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace nimbrel {

// Shapes with fewer possible values than this are permuted too, but a fake
// among so few cannot hide its value from whoever can guess the others.
inline constexpr std::uint64_t kSmallDomain = 1'000'000;

// The AES-256 key of `salt`: HKDF-SHA256 with the salt as input key material,
// no HKDF salt, and the info "nimbrel identifier permutation 1". Aborts if
// libcrypto fails (it fails only for memory, when nothing else could go on).
std::array<unsigned char, 32> permutationKey(std::string_view salt);

// What one value met: no letter or digit to permute, or a shape with fewer
// than kSmallDomain values, or a larger one.
enum class shapeSize : std::uint8_t { none, small, large };

// Permutes `value`, whose copy stands at `out` (value.size() bytes), in place.
// Its shape is the class of each ASCII letter and digit outside escape
// sequences (a byte of `esc` below 0x80 opens and closes one), at its place;
// every other byte stays. Within one shape, tag and salt, distinct values get
// distinct fakes: letters stay letters in their case, digits stay digits.
// Letters are read without their case (which each keeps), and bytes around the
// trimmed value do not count, so values that differ only in those get fakes
// that differ only in them, as the keyed generator's seed treats them. The
// cipher's tweak is `tag`, 0x00 and the trimmed value with each such digit
// made '0' and each such letter 'a'. A shape of two or more symbols, all
// digits or all letters, is enciphered as those symbols (radix 10 or 26); any
// other as its number in the shape's mixed radix, written in L symbols of
// radix R, re-enciphered until it falls inside the shape (cycle walking): for
// a shape of C < 2^127 values, L = max(2, ceil(log256 C)) and R the smallest
// with R^L >= C (so a second turn is rare); for larger shapes R = 10 and L the
// digits of C - 1. The thread keeps results it has derived, so a repeated
// value costs one look-up.
shapeSize permuteIdentifier(std::string_view salt, std::string_view tag, std::string_view value, char esc, char* out);

}  // namespace nimbrel
