#pragma once
// Which run of the system this is. A process that finds state written in the
// page cache by another run (the table journal's "already in place" marks)
// must not trust it: the power went or the system restarted in between, and
// whatever was not synced may be gone.

#include <array>
#include <cstdint>

namespace tabula::os {

using TBootId = std::array<uint8_t, 16>;

// The kernel's boot id (/proc/sys/kernel/random/boot_id), read once; all
// zero when the system does not tell.
TBootId BootId();
bool BootIdKnown();

// For tests that cut the power: from now on BootId() answers as after a
// restart of the system.
void SimulateRestart();

} // namespace tabula::os
