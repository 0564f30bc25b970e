#pragma once
// Whether a .DAT file's header and field definitions can be trusted to read
// its records. A repair rewrites records and keys under the definitions, so
// it must not run under ones that only look plausible: a repair that guessed
// would rewrite every record of an intact table under the wrong layout.
//
// Trusted means: the current format version, a language the engine can
// collate, field definitions of known types and sizes whose lengths add up
// to the record length the header gives, and most records decoding under
// them (an active record names its own record number, every null flag is 0
// or 1). Wrong offsets and field numbers alone are rebuilt from the lengths,
// as the record length confirms them; nothing else is.

#include <string>

namespace tabula {

class TDataFile;

// An open data file. Empty when it can be trusted; otherwise why not, as
// one short clause ("format version 0 is not 4").
std::string UntrustedDefinitions(TDataFile &dat);

} // namespace tabula
