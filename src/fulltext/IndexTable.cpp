/*
 * Keeps one table of string fields open through the table component and moves its records on the
 * engine cursor behind it. Open has to come before anything that reads or writes rows, since
 * Cursor throws while the table is closed. Work on a range follows one path: UseIndex picks the
 * index, ApplyRange builds the two boundary records for it, the cursor walks the records between
 * them, and the range is cancelled. These calls share the cursor, its range, image_ and the active
 * index, so one must not be started inside another.
 */
#include "fulltext/IndexTable.h"

#include "engine/DataCursor.h"
#include "engine/DataDirectory.h"
#include "storage/FieldCodec.h"

#include <cstring>
#include <stdexcept>

namespace fulltext {

namespace {

// "Stem;Word" gives two names. An empty list gives one empty name, not none, because the loop also
// runs with from equal to the size.
std::vector<std::string> SplitFields(const std::string &list)
{
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t to = std::min(list.find(';', from), list.size());
        names.push_back(list.substr(from, to - from));
        from = to + 1;
    }
    return names;
}

} // namespace

// Field numbers count from 1: with the columns Stem, Word, Places the key "Stem;Word" becomes {1,
// 2}. A key naming an unknown column throws here, before any table is touched.
TIndexTable::TIndexTable(TIndexLayout layout) : layout_(std::move(layout))
{
    auto number = [this](const std::string &name) {
        for (size_t i = 0; i < layout_.Columns.size(); ++i)
            if (layout_.Columns[i].Name == name)
                return uint16_t(i + 1);
        throw std::logic_error("no index column " + name);
    };
    for (const std::string &name : SplitFields(layout_.PrimaryFields))
        primaryFields_.push_back(number(name));
    // Without this test the empty field list would yield an empty name, and number would throw.
    if (!layout_.SecondaryName.empty())
        for (const std::string &name : SplitFields(layout_.SecondaryFields))
            secondaryFields_.push_back(number(name));
}

TIndexTable::~TIndexTable() { Close(); }

bool TIndexTable::IsOpen() const { return table_ && table_->Active(); }

bool TIndexTable::Exists(const std::string &databaseName)
{
    tabula::TTabulaTable probe;
    probe.SetDatabaseName(databaseName);
    probe.SetTableName(layout_.TableName);
    return probe.TableExists();
}

void TIndexTable::Open(const std::string &databaseName)
{
    Close();
    auto table = std::make_unique<tabula::TTabulaTable>();
    table->Name = layout_.TableName;
    table->SetDatabaseName(databaseName);
    table->SetTableName(layout_.TableName);
    table->SetExclusive(true);
    for (const TIndexColumn &c : layout_.Columns)
        table->AddField<platform::TStringField>(c.Name, c.Size);
    if (!table->TableExists()) {
        table->IndexDefs().Clear();
        table->IndexDefs().Add("", layout_.PrimaryFields, platform::ixPrimary | platform::ixUnique);
        if (!layout_.SecondaryName.empty())
            table->IndexDefs().Add(layout_.SecondaryName, layout_.SecondaryFields, platform::ixUnique);
        table->CreateTableFromDefs();
    }
    table->Open();
    // Handed over only once it is open, so a failure above leaves table_ empty and IsOpen false.
    table_ = std::move(table);
    // The flag described the former table's cursor; left at true, it would make UseIndex skip a
    // switch this cursor still needs.
    secondaryActive_ = false;
    image_.assign(table_->Handle()->RecordSize(), 0);
}

void TIndexTable::Close()
{
    if (table_)
        table_->Close();
    table_.reset();
}

// Closes its own exclusive hold first, then deletes through a separate cursor. A failed deletion
// is not reported to the caller.
void TIndexTable::Drop(tabula::TDataDirectory &directory)
{
    Close();
    tabula::TDataCursor cursor(directory);
    cursor.SetTableName(layout_.TableName);
    cursor.SetExclusive(true);
    try {
        cursor.DeleteTable();
    } catch (const std::exception &) {
        // Missing already, or not removable: the open that follows says which.
    }
}

tabula::TDataCursor &TIndexTable::Cursor()
{
    if (!IsOpen())
        throw std::logic_error(layout_.TableName + " is not open");
    return *table_->Handle();
}

void TIndexTable::UseIndex(bool secondary)
{
    if (secondary == secondaryActive_)
        return;
    // The flag follows the switch, so that it still names the old index if SetIndexName throws.
    Cursor().SetIndexName(secondary ? layout_.SecondaryName : std::string());
    secondaryActive_ = secondary;
}

const std::vector<uint16_t> &TIndexTable::KeyFields(bool secondary) const
{
    return secondary ? secondaryFields_ : primaryFields_;
}

// Writes one field into a record image. A value longer than the field is cut, and the spare zero
// byte keeps the copy terminated. An empty value is passed as a null pointer, the counterpart of
// the empty string Fetch returns for a field without a value.
void TIndexTable::Store(std::vector<uint8_t> &image, uint16_t field, std::string_view value) const
{
    const tabula::TFieldDef &def = table_->Handle()->FieldDef(field);
    std::vector<uint8_t> native(tabula::NativeValueSize(def) + 1, 0);
    std::memcpy(native.data(), value.data(), std::min(value.size(), native.size() - 1));
    tabula::StoreFieldValue(image.data(), image.size(), def, value.empty() ? nullptr : native.data());
}

// Returns copies, one string per column, so a row outlives the next read into image_.
TIndexRow TIndexTable::Fetch(const uint8_t *image) const
{
    tabula::TDataCursor &c = *table_->Handle();
    TIndexRow row;
    row.reserve(layout_.Columns.size());
    std::vector<uint8_t> native;
    for (uint16_t f = 1; f <= layout_.Columns.size(); ++f) {
        const tabula::TFieldDef &def = c.FieldDef(f);
        native.assign(tabula::NativeValueSize(def) + 1, 0);
        if (!tabula::FetchFieldValue(image, c.RecordSize(), def, native.data())) {
            row.emplace_back();
            continue;
        }
        const char *text = reinterpret_cast<const char *>(native.data());
        row.emplace_back(text, strnlen(text, native.size()));
    }
    return row;
}

void TIndexTable::Insert(const TIndexRow &row)
{
    tabula::TDataCursor &c = Cursor();
    c.InitNewRecord(image_.data());
    // Values beyond the last column are ignored; columns the row does not reach keep what
    // InitNewRecord gave them.
    for (size_t i = 0; i < row.size() && i < layout_.Columns.size(); ++i)
        Store(image_, uint16_t(i + 1), row[i]);
    c.InsertRecord(image_.data(), false);
}

// Builds the boundaries in the key order of the active index, so UseIndex must have run before. On
// the key "Stem;Word", Equal {"run"} with the prefix "wo" gives low "run", "wo" and high "run",
// "wo\xFF" with a count of 2. Key fields after the count take no part in the range.
void TIndexTable::ApplyRange(const TKeyRange &range)
{
    tabula::TDataCursor &c = Cursor();
    const std::vector<uint16_t> &fields = KeyFields(secondaryActive_);
    low_.assign(c.RecordSize(), 0);
    high_.assign(c.RecordSize(), 0);
    c.InitNewRecord(low_.data());
    c.InitNewRecord(high_.data());
    size_t i = 0;
    for (; i < range.Equal.size() && i < fields.size(); ++i) {
        Store(low_, fields[i], range.Equal[i]);
        Store(high_, fields[i], range.Equal[i]);
    }
    int count = int(i);
    if (range.Prefix && i < fields.size()) {
        const uint16_t field = fields[i];
        const size_t room = size_t(layout_.Columns[field - 1].Size);
        const std::string prefix = range.Prefix->substr(0, room);
        Store(low_, field, prefix);
        // A prefix that fills the field matches itself only.
        Store(high_, field, prefix.size() < room ? prefix + '\xFF' : prefix);
        ++count;
    }
    c.SetRange(low_.data(), count, high_.data(), count);
}

void TIndexTable::Scan(bool secondary, const TKeyRange &range, const std::function<bool(const TIndexRow &)> &visit)
{
    UseIndex(secondary);
    tabula::TDataCursor &c = Cursor();
    ApplyRange(range);
    // Cancels the range on every way out, including an exception from visit; otherwise the next
    // reader of the cursor would see only this range.
    struct TRangeEnd {
        tabula::TDataCursor &c;
        ~TRangeEnd() { c.CancelRange(); }
    } end{c};
    c.First();
    while (c.GetNext(image_.data()) == 0)
        if (!visit(Fetch(image_.data())))
            break;
}

int TIndexTable::Count(bool secondary, const TKeyRange &range)
{
    UseIndex(secondary);
    tabula::TDataCursor &c = Cursor();
    ApplyRange(range);
    const int n = c.RecordCount();
    c.CancelRange();
    return n;
}

int TIndexTable::Remove(bool secondary, const TKeyRange &range)
{
    UseIndex(secondary);
    tabula::TDataCursor &c = Cursor();
    ApplyRange(range);
    struct TRangeEnd {
        tabula::TDataCursor &c;
        ~TRangeEnd() { c.CancelRange(); }
    } end{c};
    int removed = 0;
    for (;;) {
        // Starts again from the first record left in the range after each deletion, so nothing
        // depends on where a deletion leaves the cursor. The loop ends when the range is empty.
        c.First();
        if (c.GetNext(image_.data()) != 0)
            break;
        c.DeleteRecord(image_.data(), false);
        ++removed;
    }
    return removed;
}

// Sets no range and so relies on the other methods having cancelled theirs.
void TIndexTable::RemoveAll()
{
    UseIndex(false);
    tabula::TDataCursor &c = Cursor();
    for (;;) {
        c.First();
        if (c.GetNext(image_.data()) != 0)
            break;
        c.DeleteRecord(image_.data(), false);
    }
}

int TIndexTable::RecordCount()
{
    UseIndex(false);
    return Cursor().RecordCount();
}

// Does nothing on a closed table, unlike the methods that go through Cursor.
void TIndexTable::Flush()
{
    if (IsOpen())
        table_->FlushBuffers();
}

} // namespace fulltext
