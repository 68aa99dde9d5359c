#pragma once

#include <cstdint>
#include <span>

namespace vx::core::gdt {

// The full upper-case mapping of one code point (Unicode's SpecialCasing included, so ß maps to
// "SS" and ŉ to "ʼN"), as the root locale applies it: the same in every locale-independent
// context, so upper-casing a text is mapping each of its code points.
struct UpperCaseMapping {
  char32_t from;
  std::uint8_t length;  // 1..3
  char32_t to[3];
};

// Every code point whose upper-case form is not itself, in ascending order of `from`. Generated
// from ICU by tools/upper-case-table (upper_case_table.cpp); a unit test checks it against ICU.
std::span<const UpperCaseMapping> upperCaseMappings();

}  // namespace vx::core::gdt
