// The Tabula side runs the workloads through the dataset components
// (TTabulaSession, TTabulaDatabase, TTabulaTable), exactly as the program
// does. Until they exist there is nothing to measure, and the harness shows
// the side as n/a rather than a number.

#include "BenchSide.h"

namespace bench {

std::unique_ptr<BenchSide> MakeTabulaSide(const std::string &) { return nullptr; }

}  // namespace bench
