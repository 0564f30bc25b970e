/*
 * Works out which directory holds the program's data. DataDirectoryFor stays beside the executable
 * when InstalledLayout finds no desktop entry and DirectoryWritable manages to create a file
 * there; otherwise it falls back to UserDataDirectory and creates that path.
 */
#include "app/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString WithSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}
} // namespace

QString ProgramDirectory() { return WithSlash(QCoreApplication::applicationDirPath()); }

bool DirectoryWritable(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Root could create the probe whatever the mode says, so a directory of mode 0555 has to be
    // turned down here.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    // Permissions alone do not tell: a read-only mount, or a directory of
    // another user. Creating a file does.
    const QByteArray probe =
        path + (path.endsWith('/') ? "" : "/") + ".vantor-probe-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    // O_EXCL makes the call fail when the name exists, so the unlink below removes only what was
    // created here.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

QString UserDataDirectory()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value counts as unset, or the data would move with the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return WithSlash(WithSlash(base) + QStringLiteral("vantor-dictionery"));
}

bool InstalledLayout(const QString &programDir)
{
    return QFileInfo(WithSlash(programDir) + QStringLiteral("../share/applications/vantor-dictionery.desktop"))
        .isFile();
}

QString DataDirectoryFor(const QString &programDir)
{
    if (!InstalledLayout(programDir) && DirectoryWritable(programDir))
        return WithSlash(programDir);
    const QString dir = UserDataDirectory();
    QDir().mkpath(dir);
    return dir;
}
