#pragma once
// What a table's files say of themselves: the data file header's settings,
// the field definitions and the index descriptors, copied out of an open
// table component for a caller that shows or checks them; with them the
// rooms a name or description must fit (kDescriptionRoom and the like).

#include <cstdint>
#include <string>
#include <vector>

#include "index/IndexHeader.h"
#include "storage/DataHeader.h"
#include "storage/FieldDefs.h"

namespace tabula {

struct TTabulaTableInfo {
    std::string TableName;
    uint8_t FormatVersion = 0;
    // The version as users see it ("2.00" for format 4).
    std::string VersionText;
    std::string Description;
    uint16_t LanguageID = 0;
    uint16_t SortID = 0;
    bool Encrypted = false;
    uint32_t BlobBlockSize = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    uint16_t RecordLength = 0;
    int32_t LastRecordID = 0;
    std::vector<TFieldDef> Fields;
    // Slot 0 is the primary index (no key fields: the table has no primary
    // key), then the secondary indexes in the order they were added.
    std::vector<TIndexDescriptor> Indexes;
};

} // namespace tabula
