#pragma once
// The window benchmark's workloads for finding a word by its description
// and for the search box's suggestions:
//
// - the search indexes are built beside the dictionary before the window's
//   starts are timed, so both starts open a dictionary with its indexes
//   present, as every start after the first does;
// - description search: queries of one whole word of a random description
//   and the beginning of a second one, typed key by key into the
//   description search field; every keystroke timed until the results list
//   has been filled and painted;
// - suggestions: random words with one or two letters changed, typed key by
//   key into the search box; the keystrokes after which the suggestion list
//   is shown are timed.
//
// Every query is checked: the word it was taken from is among the results
// (or the suggestions). Times are printed, never asserted.

#include <cstdint>
#include <string>
#include <vector>

class TfmMain;

namespace windowbench {

// Builds the indexes and writes the queries beside the dictionary. words:
// as BuildDictionary got them; returns false on failure.
bool PrepareSearchWorkloads(const std::string &dir, const std::vector<std::string> &words, std::uint64_t seed,
                            std::size_t queries);

// Runs both workloads in the started window; returns the number of failed
// checks.
std::size_t RunSearchWorkloads(TfmMain &fm, const std::string &dir);

} // namespace windowbench
