// SPDX-License-Identifier: MIT
// Reading the arguments of PrioritySet and writing PriorityQuery's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvisk {

// A signed decimal number from -31 to 31 that uses up the whole text
// (leading white space and a sign allowed).
bool ReadPriorityDelta(std::string_view text, int32_t* delta);

// One letter N, I, R, S or T in either case: the class code.
bool ReadPriorityClass(std::string_view text, uint32_t* priorityClass);

// One letter P, R or T in either case: the scope code.
bool ReadPriorityScope(std::string_view text, uint32_t* scope);

// An unsigned decimal number that uses up the whole text (leading white
// space and a plus sign allowed; an id is never negative). Too large a
// number reads as 4294967295, which names no process.
bool ReadProcessOrThreadId(std::string_view text, uint32_t* id);

// "R 19", "T 31", "?05 12": the class letter (or ? and the class byte in
// hexadecimal), a blank, the level in at least two digits.
std::string FormatPriority(uint32_t priority);

}  // namespace torvisk
