#pragma once
// Field and index definitions: what a table holds, as opposed to the field
// objects that read and write one record's values. A table dataset fills the
// definitions from its open table and creates tables from them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/DataTypes.h"

namespace platform {

class TDataSet;

// Names of fields and indexes are compared without regard to letter case.
bool SameName(std::string_view a, std::string_view b);
// Splits a ";"-separated field list, trimming blanks; empty items are dropped.
std::vector<std::string> SplitFieldNames(std::string_view list);

struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;      // characters or bytes where the kind has a size, scale for BCD
    int Precision = 0; // BCD only
    bool Required = false;
    bool ReadOnly = false;
    bool Hidden = false;
    int FieldNo = 0; // 1-based position in the table's record
};

class TFieldDefs {
public:
    explicit TFieldDefs(TDataSet *dataSet = nullptr) : dataSet_(dataSet) {}

    // Appends a definition; its FieldNo is its 1-based position. A name that is
    // already there raises "Duplicate field name '%s'".
    TFieldDef &Add(const std::string &name, TFieldType type, int size = 0, bool required = false);
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    TFieldDef &operator[](int i) { return items_.at(static_cast<size_t>(i)); }
    const TFieldDef &operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
    int IndexOf(std::string_view name) const;
    TFieldDef *FindDef(std::string_view name);
    // As FindDef, but a missing name raises "Field '%s' not found".
    TFieldDef &Find(std::string_view name);
    // Refreshes the list from the dataset's table.
    void Update();

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    TDataSet *dataSet_;
    std::vector<TFieldDef> items_;
};

struct TIndexOptions {
    bool Primary = false;
    bool Unique = false;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Expression = false;
    bool NonMaintained = false;
    bool operator==(const TIndexOptions &) const = default;
};
inline constexpr TIndexOptions ixPrimary{true, false, false, false, false, false};
inline constexpr TIndexOptions ixUnique{false, true, false, false, false, false};
inline constexpr TIndexOptions ixDescending{false, false, true, false, false, false};
inline constexpr TIndexOptions ixCaseInsensitive{false, false, false, true, false, false};
inline constexpr TIndexOptions operator|(TIndexOptions a, TIndexOptions b)
{
    return {a.Primary || b.Primary,       a.Unique || b.Unique,
            a.Descending || b.Descending, a.CaseInsensitive || b.CaseInsensitive,
            a.Expression || b.Expression, a.NonMaintained || b.NonMaintained};
}

// How an index file packs its keys.
enum TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

struct TIndexDef {
    std::string Name;
    std::string Fields; // ";"-separated
    TIndexOptions Options;
    TIndexCompression Compression = icNone;
};

class TIndexDefs {
public:
    explicit TIndexDefs(TDataSet *dataSet = nullptr) : dataSet_(dataSet) {}

    // Appends a definition; a name already used raises "Duplicate index name '%s'"
    // (the empty name of an unnamed primary index included).
    TIndexDef &Add(const std::string &name, const std::string &fields, TIndexOptions options,
                   TIndexCompression compression = icNone);
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    TIndexDef &operator[](int i) { return items_.at(static_cast<size_t>(i)); }
    const TIndexDef &operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
    void Insert(int pos, TIndexDef def);
    void Delete(int pos);
    int IndexOf(std::string_view name) const;
    TIndexDef *FindDef(std::string_view name);
    // As FindDef, but a missing name raises "Index '%s' not found".
    TIndexDef &Find(std::string_view name);
    // The first non-expression index whose field list is the given list (or,
    // failing that, begins with it) and whose letter-case option is the one
    // asked for: a locate that ignores case must not use an index that compares
    // case, nor the other way round. None: nullptr.
    const TIndexDef *GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
    // Refreshes the list from the dataset's table.
    void Update();

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    TDataSet *dataSet_;
    std::vector<TIndexDef> items_;
};

} // namespace platform
