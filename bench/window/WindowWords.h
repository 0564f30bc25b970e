#pragma once
// The benchmark's dictionary: N distinct words in windows-1251, Latin and
// Cyrillic, 3 to 20 letters, each with a short RTF description, and the
// prefixes typed into the search box. The same seed gives the same words and
// prefixes on every run and every machine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace windowbench {

// The words in the order they were made (random order), each distinct.
std::vector<std::string> MakeWords(std::size_t n, std::uint64_t seed);

// A description as the rich editor stores one: the word in bold and a short
// gloss in the other alphabet, with windows-1251 bytes as \'xx escapes.
std::string MakeDescription(const std::string &word, std::uint64_t seed);

// count prefixes of 1 to 6 letters (never longer than the word) of randomly
// chosen words; every other one in the opposite letter case, as people type
// into a search box without minding the shift key.
std::vector<std::string> MakePrefixes(const std::vector<std::string> &words, std::size_t count, std::uint64_t seed);

} // namespace windowbench
