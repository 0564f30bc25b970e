/*
 * Holds the message texts as compile-time constants, so including the header in several sources
 * needs no separate definition. Each %s marks a place for a value, which makes the number and
 * order of these marks part of what a caller relies on.
 */
#pragma once
// Message texts of the session, database and table components. Callers and
// the window's handlers know them by their wording, so they stay as written.

namespace tabula::dmsg {

inline constexpr const char *SessionNameInvalid = "Session name %s is not valid.";
inline constexpr const char *SessionNameMissing = "Session name is missing.";
inline constexpr const char *SessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char *SessionNameExists = "Session name %s already exists.";
inline constexpr const char *AutoSessionActive = "Cannot perform this operation on the active auto-session.";
inline constexpr const char *AutoSessionExclusive = "The active auto-session can be the only active session.";
inline constexpr const char *AutoSessionExists = "This auto-session already exists.";
inline constexpr const char *DatabaseNameMissing = "Database name is missing.";
inline constexpr const char *DatabaseNameExists = "Database name %s already exists.";
inline constexpr const char *DatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char *DatabaseNameInvalid = "Database name %s is not valid.";
inline constexpr const char *TableNameMissing = "Missing table name.";
inline constexpr const char *TableHandleError = "Error creating table handle.";
// This text has no %s, so it cannot show the filter that was refused; it names the event to use
// instead.
inline constexpr const char *FilterTextUnsupported = "Filter expressions are not supported; use OnFilterRecord";
inline constexpr const char *NoIndexForFields = "No index for fields '%s'";
// Takes three values in this order: the field name, the length of the value and the capacity of
// the field, as in "Field 'City': the value has 30 bytes, the field holds 20".
inline constexpr const char *ValueTooLong = "Field '%s': the value has %s bytes, the field holds %s";

} // namespace tabula::dmsg
