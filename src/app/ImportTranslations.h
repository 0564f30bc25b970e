#pragma once
// The English texts of the import and export windows and messages, in the
// form of the interface's translation table, for that table to take in.

#include "app/Translation.h"

#include <span>

std::span<const TTranslationEntry> ImportTranslationTable();
