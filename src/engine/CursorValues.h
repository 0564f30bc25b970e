#pragma once
// Field values given as text (defaults, minimums, maximums) turned into the
// native buffers of FieldCodec.h, and native values compared by field type.
//
// Accepted texts: integers; decimal numbers with '.' ; "TRUE"/"FALSE";
// dates "yyyy-mm-dd" or "dd.mm.yyyy"; times "hh:mm", "hh:mm:ss",
// "hh:mm:ss.zzz"; a date and a time separated by one blank; and the words
// "DATE", "TIME", "NOW" for the current moment's date, time or both. Strings
// and bytes are taken as they stand.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "storage/FieldDefs.h"

namespace tabula {

// false when the text does not suit the field's type.
bool ValueFromText(const TFieldDef &def, const std::string &text, std::vector<uint8_t> &native,
                   std::time_t now = std::time(nullptr));

// -1, 0 or 1 for two native values of one field; strings under the table's
// locale (bytes for LanguageID 0).
int CompareNativeValues(const TFieldDef &def, const uint8_t *a, const uint8_t *b, uint16_t languageId, uint16_t sortId);

// Day number of a date: 1 January of year 1 is day 1.
int32_t DayNumber(int year, int month, int day);

} // namespace tabula
