#pragma once
// Between the framework's field kinds and the engine's field type and
// subtype codes: which kind a stored field is read as, and which codes a
// field definition is created with.

#include <cstdint>

#include "dataaccess/DataTypes.h"

namespace tabula {

struct TEngineFieldType {
    uint8_t Type = 0;
    uint8_t SubType = 0;
};

// ftUnknown for a code the framework has no kind for.
platform::TFieldType FieldTypeFromEngine(uint8_t type, uint8_t subType);
// Type 0 for a kind no table can hold.
TEngineFieldType EngineTypeOf(platform::TFieldType type);

} // namespace tabula
