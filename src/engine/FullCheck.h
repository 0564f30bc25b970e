#pragma once
// Parts of the full check that stand on their own; the check as a whole is
// TTableMaintenance::FullCheck (Maintenance.h), which runs these around the
// header, record and BLOB checks the verify has always made.
//
// Nothing here writes to a table file.

#include <functional>
#include <string>

namespace tabula {

class TDataDirectory;
class TDataTable;

using TFinding = std::function<void(const std::string &line)>;

// A regular file, or an empty text when it is one. The engine reads tables
// from files only; a device or a directory under a table's name would read
// as endless zeros or not at all.
std::string NotARegularFile(const std::string &path);

// The chains the next insert takes from: the deleted records (each on it
// deleted, inside the file, none twice) and the free BLOB blocks (inside the
// file, none twice, none in a live record's description). A live record or
// block there would be overwritten by the next word saved.
void CheckFreeChains(TDataTable &table, const std::string &tableName, const TFinding &finding);

// Opens the table with a cursor, as every user of it does, and reads every
// record in record-number order and in the order of every index, with each
// BLOB value in full; any read that fails, and any order that does not
// reach every record the table counts, is a finding.
void CheckReads(TDataDirectory &directory, const std::string &tableName, bool inMemory, const TFinding &finding);

} // namespace tabula
