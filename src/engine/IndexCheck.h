#pragma once
// The index half of the full check: every tree of the .IDX walked page by
// page, without trusting a count or a link it has not checked.
//
// Per index: each page inside the file and reached once, root and non-root
// page types where they belong, every leaf at one depth and linked to its
// neighbours, each interior entry's key count equal to its subtree's, the
// keys in strict order, every leaf entry naming a record of the file that is
// live (all records, live or deleted, for the deleted-record index) and
// whose key it holds, and every such record entered exactly once. The
// header's record count must equal the live records.

#include <functional>
#include <string>

namespace tabula {

class TDataTable;

// An open table; findings go to finding, one line each; nothing is written.
void CheckIndexes(TDataTable &table, const std::string &tableName,
                  const std::function<void(const std::string &)> &finding);

} // namespace tabula
