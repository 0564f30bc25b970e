#pragma once
// The byte-stream cipher that encrypted tables pass their files through.
//
// A run over n bytes starts from a seed pair (A0, B0) and walks the buffer
// once:  x[i] ^= a ^ b;  a = a + 1;  b = b - 1   (all mod 256),  a = A0, b = B0
// at i = 0. The run is its own inverse. A length that is a multiple of 65,536
// (0 included) is left as it is; files written that way depend on it, so the
// rule stays.
//
// Two seed pairs exist: the record pair (record images, field definitions,
// BLOB header and blocks, index header and pages) and the string pair (the
// table description and password in the .DAT header). They are a process-wide
// engine setting with fixed defaults, so that any two installations exchange
// files as long as neither changes them; the two pairs must differ.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tabula {

struct TCipherSeeds {
    uint8_t A = 0;
    uint8_t B = 0;
    friend bool operator==(const TCipherSeeds &, const TCipherSeeds &) = default;
};

inline constexpr TCipherSeeds kDefaultRecordSeeds{0xA7, 0x3D};
inline constexpr TCipherSeeds kDefaultStringSeeds{0x5E, 0xC2};

void CipherRun(uint8_t *buffer, size_t count, TCipherSeeds seeds);

TCipherSeeds RecordSeeds();
TCipherSeeds StringSeeds();
// Replaces both pairs; refused (false, nothing changed) when they are equal.
bool SetCipherSeeds(TCipherSeeds record, TCipherSeeds text);
void ResetCipherSeeds();

// One run with the current record seeds.
inline void RecordCipherRun(uint8_t *buffer, size_t count) { CipherRun(buffer, count, RecordSeeds()); }
// The characters of a text with the current string seeds (the length byte of a
// short string is never enciphered, so callers pass the characters only).
void StringCipherRun(std::string &text);

} // namespace tabula
