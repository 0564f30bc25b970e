#pragma once
// How a failed system call is reported to the engine: errno values become the
// engine's operating-system error codes (11010, 11012, 11013 ...). The file
// layer returns these codes negated; the handler raises them.

#include <cstdint>

namespace tabula::os {

// ENOENT, ENOTDIR -> 11010; EMFILE, ENFILE -> 11012; EACCES, EPERM, EROFS ->
// 11013; EBADF -> 11014; ENOMEM -> 11016; ENODEV, ENXIO -> 11023; EXDEV ->
// 11025; anything else (EAGAIN included) -> 11047.
uint16_t MapOsError(int error);

// A share lock that another process holds shows up as EAGAIN/EACCES; both
// mean "file in use" (11013). Everything else maps as above.
uint16_t MapShareLockError(int error);

} // namespace tabula::os
