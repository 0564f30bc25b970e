#pragma once
// A table of the search indexes: string fields only, a unique primary index
// over the leading fields and optionally one unique secondary index, kept
// beside the dictionary in the same database. Created through the table
// component like the dictionary's own tables; read and written through the
// component's engine cursor directly, since the indexes move many small
// records and never show them in a control.
//
// Field values are bytes: the caller decides the text's encoding.

#include "dataset/TabulaTable.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fulltext {

struct TIndexColumn {
    std::string Name;
    int Size = 0; // characters (bytes) the field holds
};

struct TIndexLayout {
    std::string TableName; // "DictText.DAT"
    std::vector<TIndexColumn> Columns;
    std::string PrimaryFields;   // "Stem;Word"
    std::string SecondaryName;   // empty: none
    std::string SecondaryFields; // "Word;Stem"
};

// Records whose first Equal.size() key fields equal Equal and, when Prefix
// is set, whose next key field begins with *Prefix (UTF-8 fields only: the
// range ends below the prefix followed by 0xFF, a byte UTF-8 never uses).
struct TKeyRange {
    std::vector<std::string> Equal;
    const std::string *Prefix = nullptr;
};

using TIndexRow = std::vector<std::string>;

class TIndexTable {
public:
    explicit TIndexTable(TIndexLayout layout);
    ~TIndexTable();
    TIndexTable(const TIndexTable &) = delete;
    TIndexTable &operator=(const TIndexTable &) = delete;

    const TIndexLayout &Layout() const { return layout_; }
    bool Exists(const std::string &databaseName);
    // Opens the table exclusively, creating it when it is missing.
    void Open(const std::string &databaseName);
    void Close();
    // Closes the table and removes its files.
    void Drop(tabula::TDataDirectory &directory);
    bool IsOpen() const;

    // Refuses a row whose primary key is there already (9729).
    void Insert(const TIndexRow &row);
    // Every row in the range of the primary (secondary = false) or the
    // secondary index, in that index's order, until visit returns false.
    void Scan(bool secondary, const TKeyRange &range, const std::function<bool(const TIndexRow &)> &visit);
    int Count(bool secondary, const TKeyRange &range);
    // Deletes the rows of the range; returns how many.
    int Remove(bool secondary, const TKeyRange &range);
    void RemoveAll();
    int RecordCount();
    // Writes what changed to the files and onto the disk.
    void Flush();

private:
    tabula::TDataCursor &Cursor();
    void UseIndex(bool secondary);
    void ApplyRange(const TKeyRange &range);
    // The key fields in the order of the active index.
    const std::vector<uint16_t> &KeyFields(bool secondary) const;
    void Store(std::vector<uint8_t> &image, uint16_t field, std::string_view value) const;
    TIndexRow Fetch(const uint8_t *image) const;

    TIndexLayout layout_;
    std::unique_ptr<tabula::TTabulaTable> table_;
    bool secondaryActive_ = false;
    std::vector<uint16_t> primaryFields_, secondaryFields_;
    std::vector<uint8_t> image_, low_, high_;
};

} // namespace fulltext
