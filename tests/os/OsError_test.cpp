/*
 * Checks how errno values become engine error codes. Several unrelated values, 0 among them, share
 * 11047. EAGAIN does so as well in the general mapping, but from a share lock it means a conflict
 * and becomes 11013.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "os/OsError.h"

namespace {

using tabula::os::MapOsError;
using tabula::os::MapShareLockError;

TEST(OsErrorTest, MapsErrnoToEngineCodes)
{
    struct Case {
        int error;
        uint16_t code;
    };
    const Case cases[] = {
        {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013}, {EPERM, 11013},
        {EROFS, 11013},  {EBADF, 11014},   {ENOMEM, 11016}, {ENODEV, 11023}, {ENXIO, 11023},  {EXDEV, 11025},
        {EIO, 11047},    {ENOSPC, 11047},  {EEXIST, 11047}, {EAGAIN, 11047}, {0, 11047},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MapOsError(c.error), c.code) << "errno " << c.error;
}

TEST(OsErrorTest, ShareLockConflictIsAccessDenied)
{
    EXPECT_EQ(MapShareLockError(EAGAIN), 11013);
    // The same number as EAGAIN on Linux, though POSIX allows them to differ.
    EXPECT_EQ(MapShareLockError(EWOULDBLOCK), 11013);
    EXPECT_EQ(MapShareLockError(EACCES), 11013);
    EXPECT_EQ(MapShareLockError(EBADF), 11014);
    EXPECT_EQ(MapShareLockError(ENOLCK), 11047);
}

} // namespace
