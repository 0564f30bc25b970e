#pragma once
// Helpers shared by the data file tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "storage/FieldDefs.h"

namespace tabula::testing {

// The engine error code an action raises, 0 when it raises none.
inline uint16_t ErrorCodeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ETabulaEngineError &e) {
        return e.Code();
    }
    return 0;
}

inline TFieldDef Field(uint16_t number, const std::string &name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = fst::None)
{
    TFieldDef d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    return d;
}

} // namespace tabula::testing
