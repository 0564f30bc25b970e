#pragma once
// Doubles and helpers shared by the index tests: an in-memory index file
// with a table double, a cursor double that reports a change on demand, and
// a full structural check of a tree.

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineErrorCode.h"
#include "errors/EngineError.h"
#include "index/BTree.h"
#include "index/IndexFile.h"
#include "index/Key.h"
#include "os/LittleEndian.h"
#include "storage/FileTestUtil.h"

namespace tabula::test {

struct FakeIndexTable : TIndexTableLink {
    bool transaction = false;
    bool strict = false;
    bool encrypted = false;
    std::string IndexTableName() const override { return "T"; }
    bool TransactionActive() const override { return transaction; }
    bool StrictChangeDetection() const override { return strict; }
    bool IndexEncrypted() const override { return encrypted; }
};

// Reports a change at the next `changes` cache misses, running `onChange`
// (what a cursor does: reload the header, drop the pages) each time.
struct FakeCursor : TCursorLink {
    int changes = 0;
    int checks = 0;
    std::function<void()> onChange;
    bool CheckTableChanged() override
    {
        ++checks;
        if (changes == 0)
            return false;
        --changes;
        if (onChange)
            onChange();
        return true;
    }
    uint32_t ReadAheadEstimate(TReadDirection) override { return 1; }
};

inline std::string UniqueIndexName()
{
    static std::atomic<int> n{0};
    return "index-test-" + std::to_string(++n) + ".IDX";
}

struct MemoryIndexFile : filetest::TRawFileBytes<MemoryIndexFile> {
    FakeIndexTable table;
    std::unique_ptr<TIndexFile> file;

    explicit MemoryIndexFile(bool encrypted = false)
    {
        table.encrypted = encrypted;
        file = std::make_unique<TIndexFile>(&table);
        file->SetInMemory(true);
        file->SetFileName(UniqueIndexName());
        file->CreateFile();
    }
    ~MemoryIndexFile()
    {
        file->Close();
        try {
            file->DeleteFile();
        } catch (...) {
        }
    }
    // A slot with a key of keyLength bytes and the given settings.
    uint8_t Define(uint16_t keyLength, bool unique = true, uint8_t compression = 0)
    {
        TIndexDescriptor d;
        d.Name = "I" + std::to_string(file->SecondaryCount() + 1);
        d.KeyLength = keyLength;
        d.Unique = unique;
        d.Compression = compression;
        d.FieldCount = 1;
        d.FieldNumbers[0] = 1;
        uint8_t slot = uint8_t(file->SecondaryCount() + 1);
        file->Header().SetDescriptor(slot, d);
        file->Header().SetSecondaryCount(slot);
        return slot;
    }
    void Flush()
    {
        file->FlushPages();
        file->WriteHeader(false);
    }
};

// A key definition over raw keys: bytewise, with the given settings.
inline TKeyDef RawKeyDef(uint8_t slot, uint16_t keyLength, bool unique = true, uint8_t compression = 0)
{
    TKeyDef k = TKeyDef::StatusIndex();
    k.Slot = slot;
    k.KeyLength = keyLength;
    k.Unique = unique;
    k.Compression = compression;
    return k;
}

using testsupport::CodeOf;

struct TLeafEntry {
    std::vector<uint8_t> Key;
    int32_t Record;
};

// Walks the whole tree of a slot and checks every invariant of its shape:
// page types, entry order under the index's comparison, each interior key
// equal to its child's first key, each count equal to its subtree's keys,
// all leaves on one level, and the sibling chain of every level linked both
// ways in tree order. Returns "" when all hold; the leaf entries in order go
// to `entries`.
class TTreeCheck {
public:
    TTreeCheck(TIndexFile &file, const TKeyDef &def) : file_(file), def_(def) {}

    std::string Run(std::vector<TLeafEntry> *entries = nullptr)
    {
        levels_.clear();
        leafLevel_ = -1;
        error_.str("");
        entries_ = entries;
        if (entries_)
            entries_->clear();
        int32_t root = file_.Root(def_.Slot);
        if (root == 0)
            return "";
        int64_t total = Visit(root, 0, true, nullptr);
        if (error_.str().empty() && total != PageKeys(root))
            error_ << "root total mismatch; ";
        for (size_t level = 0; level < levels_.size() && error_.str().empty(); ++level) {
            const auto &row = levels_[level];
            for (size_t i = 0; i < row.size(); ++i) {
                TPagePin p = file_.GetPage(nullptr, def_.Slot, row[i]);
                int32_t wantPrev = i == 0 ? 0 : row[i - 1];
                int32_t wantNext = i + 1 == row.size() ? 0 : row[i + 1];
                if (p->PrevPage() != wantPrev || p->NextPage() != wantNext)
                    error_ << "links of page " << row[i] << " at depth " << level << "; ";
            }
        }
        if (entries_ && error_.str().empty())
            for (size_t i = 1; i < entries_->size(); ++i)
                if (def_.CompareKeys((*entries_)[i - 1].Key.data(), (*entries_)[i].Key.data()) >= 0)
                    error_ << "leaf chain out of order at " << i << "; ";
        return error_.str();
    }

    int Depth() const { return int(levels_.size()); }
    const std::vector<std::vector<int32_t>> &Levels() const { return levels_; }

private:
    int64_t PageKeys(int32_t offset)
    {
        TPagePin p = file_.GetPage(nullptr, def_.Slot, offset);
        return p->KeyTotal();
    }

    int64_t Visit(int32_t offset, size_t depth, bool root, const uint8_t *expectFirst)
    {
        if (depth > 40) {
            error_ << "too deep; ";
            return 0;
        }
        if (levels_.size() <= depth)
            levels_.resize(depth + 1);
        levels_[depth].push_back(offset);
        TPagePin p = file_.GetPage(nullptr, def_.Slot, offset);
        std::vector<TLeafEntry> local;
        if (p->IsRoot() != root)
            error_ << "page " << offset << " root type " << int(p->Type()) << "; ";
        if (p->Count() == 0)
            error_ << "empty page " << offset << "; ";
        if (p->Count() > 0 && expectFirst && std::memcmp(p->Key(1), expectFirst, def_.KeyLength) != 0)
            error_ << "interior key differs from first key of " << offset << "; ";
        for (int i = 2; i <= p->Count(); ++i)
            if (def_.CompareKeys(p->Key(i - 1), p->Key(i)) >= 0)
                error_ << "order within page " << offset << "; ";
        if (p->Compressed() && p->UsedBytes() > 4083)
            error_ << "overfull compressed page " << offset << "; ";
        if (!p->Compressed() && p->Count() > p->Capacity())
            error_ << "page " << offset << " above capacity; ";
        if (p->IsLeaf()) {
            if (entries_)
                for (int i = 1; i <= p->Count(); ++i)
                    entries_->push_back({std::vector<uint8_t>(p->Key(i), p->Key(i) + def_.KeyLength), p->Ref(i)});
            if (leafLevel_ < 0)
                leafLevel_ = int(depth);
            else if (leafLevel_ != int(depth))
                error_ << "leaves on different levels; ";
            return p->Count();
        }
        struct Child {
            int32_t offset;
            int32_t count;
            std::vector<uint8_t> key;
        };
        std::vector<Child> children;
        for (int i = 1; i <= p->Count(); ++i)
            children.push_back(
                {p->Ref(i), p->EntryKeys(i), std::vector<uint8_t>(p->Key(i), p->Key(i) + def_.KeyLength)});
        p.Release();
        int64_t total = 0;
        for (const Child &c : children) {
            int64_t below = Visit(c.offset, depth + 1, false, c.key.data());
            if (below != c.count)
                error_ << "count " << c.count << " of child " << c.offset << " but " << below << " keys; ";
            total += below;
        }
        return total;
    }

    TIndexFile &file_;
    const TKeyDef &def_;
    std::vector<std::vector<int32_t>> levels_;
    std::ostringstream error_;
    std::vector<TLeafEntry> *entries_ = nullptr;
    int leafLevel_ = -1;
};

} // namespace tabula::test
