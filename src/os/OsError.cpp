/*
 * Sorts errno values into the engine's codes with one switch, which the share-lock variant falls
 * back on after its own cases.
 */
#include "os/OsError.h"

#include <cerrno>

namespace tabula::os {

uint16_t MapOsError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return 11010;
    case EMFILE:
    case ENFILE:
        return 11012;
    case EACCES:
    case EPERM:
    case EROFS:
        return 11013;
    case EBADF:
        return 11014;
    case ENOMEM:
        return 11016;
    case ENODEV:
    case ENXIO:
        return 11023;
    case EXDEV:
        return 11025;
    default:
        return 11047;
    }
}

uint16_t MapShareLockError(int error)
{
    // Tested first, since MapOsError would turn EAGAIN into 11047.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EACCES)
        return 11013;
    return MapOsError(error);
}

} // namespace tabula::os
