#pragma once
// How far apart two words are: insertions, deletions, substitutions and
// transpositions of two neighbouring letters each count one (the optimal
// string alignment form of the Damerau-Levenshtein distance).

#include <string_view>

namespace fulltext {

// Gives up above limit and returns limit + 1.
int EditDistance(std::string_view a, std::string_view b, int limit);

} // namespace fulltext
