#pragma once
// The table-level and field checks of a new table, kept in a unit of their
// own: the storage layer's rule header and the index header both name a
// secondary-index limit, and the two cannot meet in one translation unit.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/FieldDefs.h"

namespace tabula {

// Raises 10015, 15878, 9492, 9487, 9498, then per field 10038, 10000, 10006;
// lays the fields out (physical lengths, offsets) in place.
void CheckNewTableFields(const std::string &tableName, uint16_t languageId, uint16_t sortId, bool encrypted,
                         const std::string &password, uint32_t blobBlockSize, int secondaryIndexCount,
                         std::vector<TFieldDef> &fields);

} // namespace tabula
