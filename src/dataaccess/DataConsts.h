/*
 * Supplies the wording of the errors the dataset code raises, as compile-time C strings. The plain
 * texts go to DatabaseError as they are; those with %s are templates that go to DatabaseErrorFmt
 * together with a list of values. The placeholders carry no names, so the values are matched by
 * position: changing the number or order of the %s in a text means changing the calls that fill
 * it.
 */
#pragma once
// The framework's message texts. They are kept word for word: the window's
// exception handler recognises the required-field failure by its wording.

namespace platform::msg {

// CheckRequiredFields fills this with the field's DisplayName, not its FieldName, so code that
// recognises the text has to accept any caption between the quotes.
inline constexpr const char *FieldRequired = "Field '%s' must have a value";
inline constexpr const char *NotEditing = "Dataset not in edit or insert mode";
inline constexpr const char *FieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char *NotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char *NoFieldIndexes = "No index currently active";
inline constexpr const char *FieldIndexError = "Field index out of range";
inline constexpr const char *IndexFieldMissing = "Cannot access index field '%s'";
inline constexpr const char *CircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char *BcdOverflow = "Value of field '%s' is out of range";
inline constexpr const char *FieldNotFound = "Field '%s' not found";
inline constexpr const char *DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char *IndexNotFound = "Index '%s' not found";
inline constexpr const char *DuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char *DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char *DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char *DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char *DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char *RecordNotFound = "Record not found";
inline constexpr const char *BookmarkNotFound = "Bookmark not found";
// BindFields passes the field name, then the type of the field object, then the type the table
// reports. "Expecting" is therefore the program's side and "actual" the table's side.
inline constexpr const char *FieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char *FieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char *InvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char *InvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char *InvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char *InvalidDateTimeValue = "'%s' is not a valid date and time value for field '%s'";
inline constexpr const char *FieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char *FieldValueCount = "Number of field names and values differ";
inline constexpr const char *FieldNameMissing = "Field name missing";
inline constexpr const char *CalcFieldNoData = "Field '%s' is a calculated field and has no data in the table";

} // namespace platform::msg
