/*
 * Picks the fields a dataset shows, gives each a name not yet in use, and finds the name that
 * belongs to a field number. The second function searches the result of the first before it falls
 * back to the raw definitions.
 */
#include "dataset/ShownFields.h"

#include <algorithm>

#include "dataset/FieldTypeMap.h"
#include "dataaccess/FieldDefs.h"

namespace tabula {

std::vector<TShownField> ShownFields(const std::vector<TFieldDef> &defs)
{
    std::vector<TShownField> shown;
    auto taken = [&shown](const std::string &name) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const TShownField &f) { return platform::SameName(f.Name, name); });
    };
    for (const TFieldDef &e : defs) {
        if (e.Hidden)
            continue;
        const platform::TFieldType type = FieldTypeFromEngine(e.FieldType, e.SubType);
        if (type == platform::ftUnknown)
            continue;
        std::string name = e.Name;
        // Each try starts again from the stored name, so three fields "ID" become ID, ID_1 and
        // ID_2. Given names count too: after ID and ID_1, a stored "ID_1" becomes ID_1_1.
        for (int n = 1; taken(name); ++n)
            name = e.Name + "_" + std::to_string(n);
        shown.push_back({&e, std::move(name), type});
    }
    return shown;
}

std::string ShownFieldName(const std::vector<TShownField> &shown, const std::vector<TFieldDef> &defs,
                           uint16_t fieldNumber)
{
    for (const TShownField &f : shown)
        if (f.Def->FieldNumber == fieldNumber)
            return f.Name;
    for (const TFieldDef &e : defs)
        if (e.FieldNumber == fieldNumber)
            return e.Name;
    // A number in neither list gives an empty name, not an error.
    return {};
}

} // namespace tabula
