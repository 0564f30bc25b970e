#pragma once
// A small in-memory dataset for the framework's tests: rows kept sorted and
// unique by one key field (byte order), the way the dictionary's primary
// index keeps words. Its record image is the record id followed by one slot
// per field definition: a null-flag byte, then the field's native value (a
// 4-byte handle into blobs_ for BLOB fields).

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "errors/EngineError.h"
#include "dataaccess/DataSet.h"

namespace testdata {

using namespace platform;

class TMemDataSet : public TDataSet {
public:
    // defs: (name, type, size, required); the key field is the first.
    explicit TMemDataSet(std::vector<TFieldDef> defs) : defs_(std::move(defs))
    {
        int offset = 4;
        for (size_t i = 0; i < defs_.size(); ++i) {
            defs_[i].FieldNo = static_cast<int>(i) + 1;
            offsets_.push_back(offset);
            offset += 1 + NativeSize(defs_[i]);
        }
        recordSize_ = offset;
        blobs_.emplace_back(); // handle 0 = no data
    }
    ~TMemDataSet() override { Close(); }

    // Adds a row directly (the dataset must be closed); values by field order,
    // std::monostate for null.
    void AddRow(const std::vector<TVariant> &values);

    // Probes for the tests.
    int postCalls = 0;
    int deleteCalls = 0;
    int editCalls = 0;
    int failPosts = 0; // the next n posts fail with a database error
    int failEdits = 0; // the next n edits fail
    int failDeletes = 0;
    bool readOnly = false;
    std::vector<std::string> KeysInOrder() const;
    bool BookmarkValid(const TBookmark &bookmark) override { return IndexOfId(IdOf(bookmark)) >= 0; }

protected:
    void InternalOpen() override
    {
        open_ = true;
        SetBookmarkSize(4);
        pos_ = -1;
    }
    void InternalClose() override { open_ = false; }
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override
    {
        FieldDefs().Clear();
        for (const TFieldDef &d : defs_) {
            TFieldDef &n = FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required);
            n.ReadOnly = d.ReadOnly;
        }
    }
    int GetRecordSize() const override { return recordSize_; }
    TGetResult GetRecord(uint8_t *buffer, TGetMode mode, bool doCheck) override;
    void InternalFirst() override { pos_ = -1; }
    void InternalLast() override { pos_ = static_cast<int>(rows_.size()); }
    void InternalGotoBookmark(const TBookmark &bookmark) override;
    int GetRecordCount() override { return static_cast<int>(rows_.size()); }
    void InternalInitRecord(uint8_t *buffer) override { std::memset(buffer, 0, static_cast<size_t>(recordSize_)); }
    void InternalEdit() override;
    void InternalPost() override;
    void InternalDelete() override;
    bool GetFieldData(const TField &field, const uint8_t *recordBuffer, void *out) override;
    void SetFieldData(TField &field, uint8_t *recordBuffer, const void *data) override;
    bool GetCanModify() const override { return !readOnly; }
    std::unique_ptr<TStream> CreateBlobStream(TField &field, TBlobStreamMode mode) override;

private:
    friend class TMemBlobStream;
    struct Row {
        int32_t id;
        std::vector<uint8_t> image;
    };

    static int NativeSize(const TFieldDef &def);
    static int32_t IdOf(const TBookmark &b)
    {
        int32_t id = 0;
        if (b.size() >= 4)
            std::memcpy(&id, b.data(), 4);
        return id;
    }
    int IndexOfId(int32_t id) const;
    std::string KeyOf(const uint8_t *image) const;
    void FillBuffer(uint8_t *buffer, int pos);

    std::vector<TFieldDef> defs_;
    std::vector<int> offsets_;
    int recordSize_ = 0;
    std::vector<Row> rows_;
    int32_t nextId_ = 1;
    int pos_ = -1; // -1 before the first row, rows_.size() after the last
    bool open_ = false;

public:
    std::vector<std::string> blobs_;
};

} // namespace testdata
