#pragma once
// The rules a new table's definition must meet before its files are made:
// table-level limits first, then each field in order, which is also laid out
// (trimmed name, derived physical length, slot offset).

#include <cstdint>
#include <string>
#include <vector>

#include "storage/FieldDefs.h"

namespace tabula {

struct TTableDefinition {
    uint16_t LanguageID = 0;
    uint16_t SortID = 0;
    bool Encrypted = false;
    std::string Password{};
    uint32_t BlobBlockSize = 512;
    int SecondaryIndexCount = 0;
};

inline constexpr size_t kMaxPasswordLength = 15;
// The data header allows 32; the index file holds at most 30 (kMaxSecondaryIndexes).
inline constexpr int kMaxDefinableSecondaryIndexes = 32;
inline constexpr uint32_t kMinBlobBlockSize = 64;
inline constexpr uint32_t kMaxBlobBlockSize = 65535;

// Checks the table-level limits, then validates and lays out every field in
// place. Raises 10015, 15878, 9492, 9487, 9498, then per field 10038, 10000,
// 10006, each with the table's (and field's) name.
void ValidateTableDefinition(const std::string &tableName, const TTableDefinition &table, std::vector<TFieldDef> &defs);

// The per-field rules alone (also used for restructured definitions). Names
// are compared and upper-cased under the table's locale.
void ValidateFieldDefs(const std::string &tableName, std::vector<TFieldDef> &defs, uint16_t languageId = 0,
                       uint16_t sortId = 0);

// Whether a minimum, maximum or default text suits the field type.
bool IsValidityTextValid(uint8_t fieldType, const std::string &text);

// Whether LanguageID/SortID name a collation this engine can use; 0 always can.
bool IsTableLocaleSupported(uint16_t languageId, uint16_t sortId);

// Blanks trimmed from both ends.
std::string TrimBlanks(const std::string &s);

} // namespace tabula
