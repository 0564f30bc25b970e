/*
 * Pairs the Russian texts of the description search with their English ones.
 */
#include "app/SearchTranslations.h"

namespace {

const TTranslationEntry kEntries[] = {
    {"Поиск в описаниях", "Search in Descriptions"},
    {"Найти слова по тексту их описаний", "Find words by the text of their descriptions"},
    {"Поле для поиска слов по их описаниям", "Search the words by their descriptions"},
    {"Слова из описания", "Words of the description"},
    {"Подготовка поиска по описаниям…", "Preparing the search in descriptions…"},
};

} // namespace

// The span points into a static array, so the views TTranslationDictionary keeps of it stay valid.
std::span<const TTranslationEntry> SearchTranslationTable() { return kEntries; }
