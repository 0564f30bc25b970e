/*
 * Checks each index tree of an open table against the table's records and reports what disagrees.
 * CheckIndexes builds a key definition for each index the header describes, adds the
 * deleted-record index, and runs a fresh TTreeCheck on each. Run first walks the tree depth first
 * from its root: Visit checks the pages and hands leaf entries, in key order, to CheckLeafEntry,
 * which marks the records it meets in seen_. Only after that walk can Run go through the records
 * and report those left unmarked.
 */
#include "engine/IndexCheck.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "index/Key.h"
#include "storage/Record.h"

namespace tabula {

namespace {

// Deeper than any tree of 2^31 keys can be: a deeper walk is a cycle.
constexpr int kMaxDepth = 40;
// Past this many findings an index is only summarised.
constexpr int kFindingsPerIndex = 20;

// A copy of one page entry, so the walk can go on after the page's pin is released.
struct TEntry {
    std::vector<uint8_t> Key;
    // In a leaf this is a physical record number; in an interior page it is the offset of the
    // child page.
    int32_t Ref = 0;
    // Compared only for interior entries, with the number of keys the walk finds below them.
    int32_t Keys = 0;
};

class TTreeCheck {
public:
    TTreeCheck(TDataTable &table, const TKeyDef &key, const std::string &indexName, const std::string &tableName,
               const std::function<void(const std::string &)> &finding)
        : dat_(table.DataFile()), idx_(table.IndexFile()), key_(key), name_(indexName), tableName_(tableName),
          finding_(finding)
    {}

    void Run();

private:
    void Finding(const std::string &problem)
    {
        // The count goes on past the limit so that Run can say how many were held back: 27
        // findings give 20 lines and a last one with "7 more findings".
        if (++findings_ <= kFindingsPerIndex)
            finding_("Index " + name_ + " of table " + tableName_ + ": " + problem + ", error not fixed");
    }
    // The keys in the subtree of the page at offset, -1 when it could not
    // be walked.
    int64_t Visit(int32_t offset, int depth, bool root);
    void CheckLeafEntry(const TEntry &e);
    bool Live(int32_t r);

    TDataFile &dat_;
    TIndexFile &idx_;
    const TKeyDef &key_;
    const std::string name_;
    const std::string &tableName_;
    const std::function<void(const std::string &)> &finding_;

    int findings_ = 0;
    int32_t records_ = 0;
    std::unordered_set<int32_t> visitedPages_;
    std::vector<uint8_t> seen_; // per physical record: times entered
    // Carried from leaf to leaf, so the order is also checked across page boundaries.
    std::vector<uint8_t> lastKey_;
    std::vector<uint8_t> built_;
    std::vector<uint8_t> image_;
    // -1 until the first leaf is reached; that leaf then sets the depth for the others.
    int leafDepth_ = -1;
    int32_t previousLeaf_ = 0;
    int32_t previousLeafNext_ = 0;
    int64_t entries_ = 0;
};

// A record that gives no pin counts as not live. Otherwise its bytes stay in image_ after the pin
// is gone, deleted or not, because the deleted-record index needs its key built from deleted
// records too.
bool TTreeCheck::Live(int32_t r)
{
    TRecordPin pin(dat_.GetRecord(nullptr, r, TReadDirection::Forward, true, false));
    if (!pin)
        return false;
    image_.assign(pin->Image(), pin->Image() + pin->ImageLength());
    return !pin->IsDeleted();
}

void TTreeCheck::Run()
{
    records_ = dat_.PhysicalRecordCount();
    // Indexed directly by record number, which starts at 1: 3 records take 4 slots, and slot 0
    // stays unused.
    seen_.assign(size_t(std::max(records_, 0)) + 1, 0);
    built_.assign(key_.KeyLength, 0);
    const bool status = key_.Slot == kStatusIndexSlot;
    try {
        const int32_t root = idx_.Root(key_.Slot);
        // A root of 0 means there is no tree to walk, and each record expected in the index is
        // then reported below. The last leaf's link is tested only after a complete walk, since a
        // walk that broke off may have stopped at a leaf that rightly has a successor.
        if (root != 0 && Visit(root, 0, true) >= 0 && previousLeafNext_ != 0)
            Finding("the last leaf links to a page after it");
    } catch (const ETabulaEngineError &e) {
        Finding("cannot be read (" + e.Message() + ")");
        // Going on would report records as missing merely because the walk never got to them.
        return;
    }

    int32_t live = 0;
    for (int32_t r = 1; r <= records_; ++r) {
        const bool isLive = Live(r);
        live += isLive ? 1 : 0;
        const bool expected = status || isLive;
        if (expected && seen_[size_t(r)] == 0)
            Finding("physical record # " + std::to_string(r) + " has no entry");
    }
    if (!status && idx_.RecordCount() != live)
        Finding("the header counts " + std::to_string(idx_.RecordCount()) + " records, " + std::to_string(live) +
                " are live");
    if (findings_ > kFindingsPerIndex)
        finding_("Index " + name_ + " of table " + tableName_ + ": " + std::to_string(findings_ - kFindingsPerIndex) +
                 " more findings, error not fixed");
}

int64_t TTreeCheck::Visit(int32_t offset, int depth, bool root)
{
    if (depth > kMaxDepth) {
        Finding("the tree is deeper than any tree can be");
        return -1;
    }
    if (!idx_.ValidPageOffset(offset)) {
        Finding("page offset " + std::to_string(offset) + " lies outside the file");
        return -1;
    }
    // Tested before the page is read, so a link back to an ancestor ends the walk instead of going
    // round until the depth limit.
    if (!visitedPages_.insert(offset).second) {
        Finding("page " + std::to_string(offset) + " is reached twice");
        return -1;
    }
    uint8_t type = 0;
    int32_t prev = 0;
    int32_t next = 0;
    std::vector<TEntry> entries;
    {
        TPagePin page = idx_.GetPage(nullptr, key_.Slot, offset);
        if (!page) {
            Finding("page " + std::to_string(offset) + " cannot be read");
            return -1;
        }
        type = page->Type();
        prev = page->PrevPage();
        next = page->NextPage();
        entries.resize(size_t(page->Count()));
        for (int i = 1; i <= page->Count(); ++i) {
            TEntry &e = entries[size_t(i - 1)];
            e.Key.assign(page->Key(i), page->Key(i) + key_.KeyLength);
            e.Ref = page->Ref(i);
            e.Keys = page->EntryKeys(i);
        }
    }
    const std::string where = "page " + std::to_string(offset);
    const bool isRoot = type == ptRootInterior || type == ptRootLeaf;
    if (isRoot != root)
        Finding(where + (root ? " is the root but not marked as one" : " is marked as a root inside the tree"));
    // Only a root that is itself a leaf may be empty; it falls through and returns 0 keys.
    if (entries.empty() && !(root && type == ptRootLeaf)) {
        Finding(where + " has no entries");
        return -1;
    }

    if (type == ptLeaf || type == ptRootLeaf) {
        if (leafDepth_ < 0)
            leafDepth_ = depth;
        else if (depth != leafDepth_)
            Finding(where + " is a leaf at another depth than the others");
        // The first leaf must have 0 as its previous page, which is what previousLeaf_ starts
        // with. From the second on, both directions must agree: this leaf points back to the last
        // one, and that one pointed forward to this offset.
        if (prev != previousLeaf_ || (previousLeaf_ != 0 && previousLeafNext_ != offset))
            Finding(where + " is not linked to the leaf before it");
        previousLeaf_ = offset;
        previousLeafNext_ = next;
        for (const TEntry &e : entries)
            CheckLeafEntry(e);
        return int64_t(entries.size());
    }

    int64_t total = 0;
    for (const TEntry &e : entries) {
        const int64_t below = Visit(e.Ref, depth + 1, false);
        // One broken subtree ends the whole walk, because no page above it could compare its
        // counts with an incomplete total.
        if (below < 0)
            return -1;
        if (below != e.Keys)
            Finding(where + " counts " + std::to_string(e.Keys) + " keys below an entry that has " +
                    std::to_string(below));
        // Adds the keys found, not the stored count: an entry that claims 5 over a subtree of 4
        // adds 4.
        total += below;
    }
    return total;
}

void TTreeCheck::CheckLeafEntry(const TEntry &e)
{
    ++entries_;
    // Equal keys are a finding as well, since the order must be strict.
    if (!lastKey_.empty() && key_.CompareKeys(lastKey_.data(), e.Key.data()) >= 0)
        Finding("keys out of order before the entry for physical record # " + std::to_string(e.Ref));
    lastKey_ = e.Key;
    if (e.Ref < 1 || e.Ref > records_) {
        Finding("an entry names physical record # " + std::to_string(e.Ref) + ", outside the file");
        return;
    }
    // Must come before the key is built below, which reads the image this call leaves in image_.
    const bool live = Live(e.Ref);
    const bool status = key_.Slot == kStatusIndexSlot;
    if (!status && !live) {
        Finding("an entry names the deleted physical record # " + std::to_string(e.Ref));
        return;
    }
    if (status)
        BuildStatusKey(image_.data(), built_.data());
    else
        key_.BuildKey(image_.data(), image_.size(), built_.data());
    if (!std::equal(built_.begin(), built_.end(), e.Key.begin()))
        Finding("the entry for physical record # " + std::to_string(e.Ref) + " does not hold its key");
    if (++seen_[size_t(e.Ref)] == 2)
        Finding("physical record # " + std::to_string(e.Ref) + " is entered more than once");
    // Holding the count at 2 keeps a third entry from being reported again (2 becomes 3, then 2)
    // and the byte from wrapping to 0, which Run would take for a missing entry.
    seen_[size_t(e.Ref)] = std::min<uint8_t>(seen_[size_t(e.Ref)], 2);
}

} // namespace

void CheckIndexes(TDataTable &table, const std::string &tableName,
                  const std::function<void(const std::string &)> &finding)
{
    TDataFile &dat = table.DataFile();
    TIndexFile &idx = table.IndexFile();
    const TIndexHeader &header = idx.Header();
    std::vector<std::pair<std::unique_ptr<TKeyDef>, std::string>> keys;
    const bool primary = !header.NoPrimaryIndex() && header.Descriptor(0).FieldCount > 0;
    // All definitions are built before the first tree is walked, so one that throws leaves every
    // index of the table unwalked.
    try {
        // Slot 0 is the primary index and is skipped when the table has none; with a primary and
        // two secondary indexes the slots are 0, 1 and 2.
        for (int s = primary ? 0 : 1; s <= header.SecondaryCount(); ++s) {
            const TIndexDescriptor d = header.Descriptor(uint8_t(s));
            keys.emplace_back(
                std::make_unique<TKeyDef>(uint8_t(s), d, dat.FieldDefs(), dat.LanguageID(), dat.SortID(), tableName),
                s == 0 ? std::string("primary") : d.Name);
        }
    } catch (const ETabulaEngineError &e) {
        finding("Index definitions of table " + tableName + " cannot be used (" + e.Message() + "), error not fixed");
        return;
    }
    if (!header.NoPrimaryIndex() && header.Descriptor(0).FieldCount > 0 && !header.Descriptor(0).Unique)
        finding("Index primary of table " + tableName + ": not unique, error not fixed");
    keys.emplace_back(std::make_unique<TKeyDef>(TKeyDef::StatusIndex()), kStatusIndexName);
    for (const auto &[key, name] : keys)
        TTreeCheck(table, *key, name, tableName, finding).Run();
}

} // namespace tabula
