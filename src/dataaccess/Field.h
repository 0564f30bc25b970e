#pragma once
// Field objects: one per column of a dataset, reading and writing the value of
// that column in whichever record buffer the dataset's state selects.
//
// Each field exchanges its value with the dataset as a "native" buffer of
// DataSize() bytes, zero-filled, host byte order; a dataset subclass encodes
// that buffer into its record image and decodes it back:
//
//   string, fixed char, GUID   Size characters + a terminating zero byte
//   wide string                (Size + 1) UTF-16 code units, zero-terminated
//   small integer, boolean     int16 (boolean: 0 false, 1 true)
//   word                       uint16
//   integer, auto-increment    int32
//   large integer              int64
//   float, currency            double
//   BCD                        int64 holding the value x 10,000
//   date                       int32 day number, 1 January of year 1 = day 1
//   time                       int32 milliseconds since midnight
//   date-time                  double: day number x 86,400,000 + milliseconds
//   bytes, cursor, ADT, array,
//   reference, dataset         Size bytes
//   variable bytes             uint16 length, then Size bytes
//   BLOB kinds                 none: the value goes through a BLOB stream
//
// Calculated and lookup fields keep their native value in the record buffer's
// calculated-field area, behind a null-flag byte.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/DataTypes.h"
#include "dataaccess/Stream.h"

namespace platform {

class TDataSet;

class TField {
public:
    TField(TFieldType type, std::string fieldName, int size = 0);
    virtual ~TField();
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    const std::string &FieldName() const { return fieldName_; }
    void SetFieldName(std::string name);
    TFieldType DataType() const { return dataType_; }
    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ != fkData; }
    bool IsBlob() const { return IsBlobType(dataType_); }
    // 1-based position of the field in the table's record; -1 for calculated
    // and lookup fields, 0 while not bound to an open table.
    int FieldNo() const { return fieldNo_; }
    // Position in the dataset's field list.
    int Index() const;
    int Size() const { return size_; }
    void SetSize(int size);
    virtual int DataSize() const = 0;

    bool Required() const { return required_; }
    void SetRequired(bool value) { required_ = value; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool Visible() const { return visible_; }
    void SetVisible(bool value) { visible_ = value; }
    // The label shown to the user; the field name until one is set.
    const std::string &DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    const std::string &DisplayName() const { return DisplayLabel(); }
    // Set when the value was written in the current edit or insert; cleared
    // whenever the dataset changes state.
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }

    TDataSet *DataSet() const { return dataSet_; }

    virtual bool IsNull() const;
    virtual void Clear() { SetData(nullptr); }

    virtual std::string AsString() const = 0;
    virtual void SetAsString(const std::string &value) = 0;
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual int64_t AsLargeInt() const;
    virtual void SetAsLargeInt(int64_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TDateTime AsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual TVariant AsVariant() const;
    virtual void SetAsVariant(const TVariant &value);
    virtual std::string DisplayText() const { return AsString(); }

    // The native value (see the table above) of the record buffer the
    // dataset's state selects; false when the field is null. buffer may be
    // null to test for null only.
    bool GetData(void *buffer) const;
    // Writes the native value; nullptr stores null.
    void SetData(const void *buffer);
    // Asks the data-aware control showing this field to take the focus.
    void FocusControl();

    std::function<void(TField &)> OnChange;

    // A lookup field (FieldKind fkLookup) shows LookupResultField of the
    // record of LookupDataSet whose LookupKeyFields equal this dataset's
    // KeyFields; it is computed with the calculated fields.
    TDataSet *LookupDataSet() const { return lookupDataSet_; }
    void SetLookupDataSet(TDataSet *dataSet) { lookupDataSet_ = dataSet; }
    const std::string &KeyFields() const { return keyFields_; }
    void SetKeyFields(std::string names) { keyFields_ = std::move(names); }
    const std::string &LookupKeyFields() const { return lookupKeyFields_; }
    void SetLookupKeyFields(std::string names) { lookupKeyFields_ = std::move(names); }
    const std::string &LookupResultField() const { return lookupResultField_; }
    void SetLookupResultField(std::string name) { lookupResultField_ = std::move(name); }

protected:
    [[noreturn]] void AccessError(const char *typeName) const;
    // GetData into a fresh native buffer.
    std::vector<uint8_t> ReadNative(bool &notNull) const;

private:
    friend class TDataSet;

    std::string fieldName_;
    TFieldType dataType_;
    TFieldKind fieldKind_ = fkData;
    int size_;
    int fieldNo_ = 0;
    int offset_ = 0; // in the calculated-field area
    bool required_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    bool modified_ = false;
    std::string displayLabel_;
    TDataSet *dataSet_ = nullptr;
    TDataSet *lookupDataSet_ = nullptr;
    std::string keyFields_, lookupKeyFields_, lookupResultField_;
};

class TStringField : public TField {
public:
    explicit TStringField(std::string fieldName, int size = 20, TFieldType type = ftString);
    int DataSize() const override { return Size() + 1; }
    std::string AsString() const override;
    // The text without a copy where the dataset can show it in place (else a
    // copy kept by the field); valid until the dataset moves, changes state
    // or the field is written, like a pointer from SQLite's column calls.
    std::string_view AsStringView() const;
    void SetAsString(const std::string &value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override { SetAsString(value ? "T" : "F"); }

private:
    mutable std::string viewCopy_;
};

class TGuidField : public TStringField {
public:
    explicit TGuidField(std::string fieldName) : TStringField(std::move(fieldName), 38, ftGuid) {}
};

// Text of any Unicode character; AsString gives and takes UTF-8.
class TWideStringField : public TField {
public:
    explicit TWideStringField(std::string fieldName, int size = 20);
    int DataSize() const override { return (Size() + 1) * 2; }
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string &value);
};

// Integers of every width; a value outside the kind's range is refused.
class TIntegerField : public TField {
public:
    explicit TIntegerField(std::string fieldName, TFieldType type = ftInteger);
    int DataSize() const override;
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
    int64_t AsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
    void SetAsFloat(double value) override;
    TVariant AsVariant() const override;
    int64_t MinValue() const;
    int64_t MaxValue() const;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(std::string fieldName) : TIntegerField(std::move(fieldName), ftSmallint) {}
};
class TWordField : public TIntegerField {
public:
    explicit TWordField(std::string fieldName) : TIntegerField(std::move(fieldName), ftWord) {}
};
class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(std::string fieldName) : TIntegerField(std::move(fieldName), ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
public:
    explicit TLargeintField(std::string fieldName) : TIntegerField(std::move(fieldName), ftLargeint) {}
};

class TFloatField : public TField {
public:
    explicit TFloatField(std::string fieldName, TFieldType type = ftFloat);
    int DataSize() const override { return 8; }
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    TVariant AsVariant() const override;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(std::string fieldName) : TFloatField(std::move(fieldName), ftCurrency) {}
};

// Fixed point with four decimals; Size is the scale the table declares.
class TBCDField : public TField {
public:
    explicit TBCDField(std::string fieldName, int size = 4);
    int DataSize() const override { return 8; }
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
    int32_t AsInteger() const override;
    int64_t AsLargeInt() const override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    TVariant AsVariant() const override;
    // The stored value x 10,000.
    int64_t AsScaled() const;
    void SetAsScaled(int64_t value);
    int Precision() const { return precision_; }
    void SetPrecision(int value) { precision_ = value; }

private:
    int precision_ = 20;
};

class TBooleanField : public TField {
public:
    explicit TBooleanField(std::string fieldName);
    int DataSize() const override { return 2; }
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
    TVariant AsVariant() const override;
};

// Date, time and date-time; text is ISO 8601 ("2026-12-22", "13:05:00",
// "2026-12-22 13:05:00"), with ".mmm" milliseconds when there are any.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(std::string fieldName, TFieldType type = ftDateTime);
    int DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
    TDateTime AsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    TVariant AsVariant() const override;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(std::string fieldName) : TDateTimeField(std::move(fieldName), ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(std::string fieldName) : TDateTimeField(std::move(fieldName), ftTime) {}
};

// Opaque bytes of a fixed length: fixed bytes, and the object kinds (cursor,
// ADT, array, reference, dataset) that a table stores as bytes of their size.
class TBytesField : public TField {
public:
    explicit TBytesField(std::string fieldName, int size = 16, TFieldType type = ftBytes);
    int DataSize() const override { return Size(); }
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
};

// Up to Size bytes, with their length.
class TVarBytesField : public TField {
public:
    explicit TVarBytesField(std::string fieldName, int size = 16);
    int DataSize() const override { return Size() + 2; }
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
};

// BLOB kinds. The value lives outside the record buffer and is read and
// written through the stream the dataset creates for the field.
class TBlobField : public TField {
public:
    explicit TBlobField(std::string fieldName, TFieldType type = ftBlob);
    int DataSize() const override { return 0; }
    bool IsNull() const override;
    void Clear() override;
    std::string AsString() const override;
    void SetAsString(const std::string &value) override;
    TVariant AsVariant() const override;
    int64_t BlobSize() const;
    // The whole value, read into a buffer the field keeps and reuses; valid
    // until the next call or until the dataset moves or the field changes.
    std::string_view AsStringView() const;
    void LoadFromStream(TStream &source);
    void SaveToStream(TStream &target) const;
    TFieldType BlobType() const { return DataType(); }

private:
    mutable std::string view_;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(std::string fieldName, TFieldType type = ftMemo) : TBlobField(std::move(fieldName), type) {}
};
class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(std::string fieldName) : TBlobField(std::move(fieldName), ftGraphic) {}
};

// The field class a dataset uses for a definition of this kind.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, const std::string &fieldName, int size);

} // namespace platform
