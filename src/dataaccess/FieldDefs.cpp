/*
 * Keeps ordered lists of field and index definitions and looks entries up by name. In both lists
 * IndexOf scans from the front, FindDef turns its result into a pointer or null, and Find raises
 * where FindDef gives null; Add uses the same scan to refuse a duplicate. SplitFieldNames serves
 * the index search, which compares lists name by name rather than as text. The references and
 * pointers handed out point into a vector, so a later Add, Insert, Delete or Clear can invalidate
 * them.
 */
#include "dataaccess/FieldDefs.h"

#include "dataaccess/DataConsts.h"
#include "dataaccess/DataSet.h"
#include "dataaccess/DatabaseError.h"
#include "os/AsciiCase.h"

namespace platform {

bool SameName(std::string_view a, std::string_view b) { return tabula::os::SameNameNoCase(a, b); }

std::vector<std::string> SplitFieldNames(std::string_view list)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The test is <= so that start may equal the size, which gives one empty item that is then
    // dropped. For "A; B" the first pass takes positions 0 to 1 and the second 2 to 4, trimmed to
    // "B"; start becomes 5 and the loop ends.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view item = list.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (!item.empty())
            out.emplace_back(item);
        start = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------- TFieldDefs

TFieldDef &TFieldDefs::Add(const std::string &name, TFieldType type, int size, bool required)
{
    if (name.empty())
        DatabaseError(msg::FieldNameMissing);
    if (IndexOf(name) >= 0)
        DatabaseErrorFmt(msg::DuplicateFieldName, {name});
    TFieldDef def;
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    // Count() is read before the push, so the first definition gets 1.
    def.FieldNo = Count() + 1;
    items_.push_back(std::move(def));
    return items_.back();
}

int TFieldDefs::IndexOf(std::string_view name) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameName(items_[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

TFieldDef *TFieldDefs::FindDef(std::string_view name)
{
    const int i = IndexOf(name);
    // The -1 must be caught before the cast, which would turn it into a huge index.
    return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

TFieldDef &TFieldDefs::Find(std::string_view name)
{
    TFieldDef *def = FindDef(name);
    if (!def)
        DatabaseErrorFmt(msg::FieldNotFound, {name});
    return *def;
}

void TFieldDefs::Update()
{
    if (dataSet_)
        dataSet_->InitFieldDefs();
}

// ---------------------------------------------------------------- TIndexDefs

TIndexDef &TIndexDefs::Add(const std::string &name, const std::string &fields, TIndexOptions options,
                           TIndexCompression compression)
{
    if (IndexOf(name) >= 0)
        DatabaseErrorFmt(msg::DuplicateIndexName, {name});
    items_.push_back(TIndexDef{name, fields, options, compression});
    return items_.back();
}

void TIndexDefs::Insert(int pos, TIndexDef def)
{
    // A position equal to Count() is allowed here and appends; Delete refuses it, since no entry
    // stands there.
    if (pos < 0 || pos > Count())
        DatabaseError(msg::FieldIndexError);
    items_.insert(items_.begin() + pos, std::move(def));
}

void TIndexDefs::Delete(int pos)
{
    if (pos < 0 || pos >= Count())
        DatabaseError(msg::FieldIndexError);
    items_.erase(items_.begin() + pos);
}

int TIndexDefs::IndexOf(std::string_view name) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameName(items_[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

TIndexDef *TIndexDefs::FindDef(std::string_view name)
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

TIndexDef &TIndexDefs::Find(std::string_view name)
{
    TIndexDef *def = FindDef(name);
    if (!def)
        DatabaseErrorFmt(msg::IndexNotFound, {name});
    return *def;
}

namespace {
// The two lists name the same fields, or (prefix) wanted names the leading
// fields of have.
bool FieldListMatches(const std::vector<std::string> &wanted, const std::vector<std::string> &have, bool prefix)
{
    // This length test also keeps have[i] in range below. Wanted "A" against "A;B" fails as an
    // exact match (1 and 2 names) but passes as a prefix.
    if (prefix ? have.size() < wanted.size() : have.size() != wanted.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (!SameName(wanted[i], have[i]))
            return false;
    return true;
}
} // namespace

const TIndexDef *TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const
{
    const std::vector<std::string> wanted = SplitFieldNames(fields);
    // An empty list would count as a prefix of every index, so it is turned away first.
    if (wanted.empty())
        return nullptr;
    // The exact pass covers the whole list before prefixes are tried. With indexes on "A;B" and
    // then "A", asking for "A" returns the second one, although the first also begins with it.
    for (bool prefix : {false, true}) {
        for (const TIndexDef &def : items_) {
            if (def.Options.Expression || def.Options.CaseInsensitive != caseInsensitive)
                continue;
            if (FieldListMatches(wanted, SplitFieldNames(def.Fields), prefix))
                return &def;
        }
    }
    return nullptr;
}

void TIndexDefs::Update()
{
    // A list made without a dataset has nothing to refresh from and stays as it is.
    if (dataSet_)
        dataSet_->UpdateIndexDefs();
}

} // namespace platform
