#pragma once
// Everything a new table's three files are made from. The creating cursor
// fills it and runs the definition checks (field rules, index rules, key
// lengths) before the table writes a byte; the index file checks its part
// once more when the descriptors are entered.

#include <cstdint>
#include <string>
#include <vector>

#include "index/IndexFile.h"
#include "storage/FieldDefs.h"

namespace tabula {

struct TTableCreateDefinition {
    // Validated and laid out: physical lengths and slot offsets are set.
    std::vector<TFieldDef> Fields;
    // No field numbers: the table has no primary key and keeps its records
    // in insertion order.
    TIndexDefinition PrimaryIndex;
    // In the order they take slots 1, 2, ...
    std::vector<TIndexDefinition> SecondaryIndexes;
    uint16_t LanguageID = 0;
    uint16_t SortID = 0;
    std::string Description;
    bool Encrypted = false;
    std::string Password;
    uint32_t BlobBlockSize = 512;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
};

} // namespace tabula
