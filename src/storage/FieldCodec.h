#pragma once
// Storing field values into a record image and fetching them out of it.
//
// Values travel in the dataset layer's native buffers, one per field:
//
//   type                      native buffer
//   ------------------------  ------------------------------------------------
//   1 string                  characters, zero-terminated, at most
//                             physical length - 1 of them are looked at
//   3 BLOB                    4 bytes: int32 first-block offset, or a cursor's
//                             in-memory BLOB reference
//   6/29 auto-increment       4 bytes: the logical record ID
//   every other type          the physical length in the record's encoding
//                             (int16, int32, double, int64 x 10,000, bytes ...)
//
// The record side of each encoding is drawn in Record.h; the rules applied
// on the way in (string cut and case, blank strings as NULL, booleans as 0/1,
// a BLOB's change number kept across NULL) live here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "storage/FieldDefs.h"

namespace tabula {

struct TFieldStoreOptions {
    uint16_t LanguageID = 0; // the table's locale, for character case
    uint16_t SortID = 0;
    bool IncludeNotStored = false;
    // A BLOB value that is not a positive file offset may be a cursor's
    // in-memory BLOB reference; the field has a value when this says the
    // referenced BLOB holds data.
    std::function<bool(int32_t reference)> BlobReferenceHasData;
};

// Size of the native buffer FetchFieldValue fills for this field.
size_t NativeValueSize(const TFieldDef &def);

// Stores value (nullptr = NULL) into the field's slot. The image must hold
// the record length the definitions were laid out for; a slot outside
// imageLength is refused with 8962.
void StoreFieldValue(uint8_t *image, size_t imageLength, const TFieldDef &def, const uint8_t *value,
                     const TFieldStoreOptions &options = {});

// Copies the value into a zero-filled buffer of NativeValueSize bytes and
// returns true, or returns false (buffer zero) when the field is NULL.
bool FetchFieldValue(const uint8_t *image, size_t imageLength, const TFieldDef &def, uint8_t *value);

// Lower- or upper-cases single-byte text under the table's locale; LanguageID
// 0 uses the English (United States) mapping of code page windows-1252.
std::string MapTextCase(const std::string &text, uint8_t charCase, uint16_t languageId, uint16_t sortId);

} // namespace tabula
