#pragma once
// Which of a table's field definitions a dataset shows, and under which name.
// A definition flagged hidden (the working fields of a query's result set)
// or of a type the framework has no kind for gets no field. A name already
// taken by an earlier field gets "_1", "_2", ... appended until it is free,
// so that every field of a table written elsewhere (or of a join) can be
// named.

#include <string>
#include <vector>

#include "dataaccess/DataTypes.h"
#include "storage/FieldDefs.h"

namespace tabula {

struct TShownField {
    const TFieldDef *Def = nullptr;
    std::string Name;
    platform::TFieldType Type = platform::ftUnknown;
};

// In field order; the definitions must outlive the result.
std::vector<TShownField> ShownFields(const std::vector<TFieldDef> &defs);

// The name field number goes by in a dataset; the stored name for a field
// that is not shown.
std::string ShownFieldName(const std::vector<TShownField> &shown, const std::vector<TFieldDef> &defs,
                           uint16_t fieldNumber);

} // namespace tabula
