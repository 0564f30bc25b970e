#pragma once
// The English texts of the description search and the search box's
// suggestions, in the form of the interface's translation table.

#include "app/Translation.h"

#include <span>

std::span<const TTranslationEntry> SearchTranslationTable();
