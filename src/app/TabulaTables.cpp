/*
 * Sets up the two tables on one database and opens them so that a damaged one is repaired before
 * it is used. Open points the database at a directory, creates the tables that are missing and
 * passes both to OpenTable. There a leftover journal leads to a full check, and corruption found
 * by the check or by the open itself leads through Repair to a second open. Errors that are not
 * corruption go to the caller. A repaired table adds a line to the notes that Open returns.
 */
#include "app/TabulaTables.h"

#include "app/Messages.h"

#include "dataset/TabulaSession.h"
#include "errors/EngineError.h"
#include "widgets/TableText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// Both tables find their files through the database name "Dict", the one the constructor gives
// dbMain, so neither holds a path of its own.
void SetUpTable(tabula::TTabulaTable &t, const char *name, const char *tableName)
{
    t.Name = name;
    t.SetDatabaseName("Dict");
    t.SetTableName(tableName);
    t.SetExclusive(true);
    t.AutoDisplayLabels = false;
    t.CopyOnAppend = false;
}

// Tells the errors a repair is meant for from the rest, which are passed on and start none.
bool IsCorruption(uint16_t code)
{
    return code == tabula::err::HeaderCorrupt || code == tabula::err::RecordsCorrupt ||
           code == tabula::err::BlobCorrupt || code == tabula::err::IndexCorrupt;
}

// The table's file with this extension, found without regard to letter case
// (tables copied from Windows keep their own spelling).
QString FindTableFile(const QDir &dir, const QString &base, const QString &extension)
{
    // The exact spelling is tried first, so it wins where names differing only in case lie side by
    // side. After that "dict.dat" also answers for "Dict.DAT"; a null string means there is no
    // such file.
    const QStringList names = dir.entryList({base + extension}, QDir::Files | QDir::CaseSensitive);
    if (!names.isEmpty())
        return dir.filePath(names.first());
    for (const QString &name : dir.entryList(QDir::Files))
        if (name.compare(base + extension, Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    return {};
}

QString Tr(const char *text) { return QCoreApplication::translate("TfmMain", text); }

} // namespace

TTabulaTables::TTabulaTables() : dbMain(this), taDict(this), taAutoComlete(this)
{
    // The dictionary's words are windows-1251: case-insensitive search folds by it.
    tabula::Sessions().DefaultSession().SetNoLanguageCodePage(platform::kDictionaryCodePage);
    dbMain.SetDatabaseName("Dict");
    dbMain.SetSessionName("Default");

    SetUpTable(taDict, "taDict", "Dict.DAT");
    taDict.AddField<platform::TStringField>("Word", 50).SetRequired(true);
    taDict.AddField<platform::TBlobField>("Description");
    SetUpTable(taAutoComlete, "taAutoComlete", "AutoComplete.DAT");
    taAutoComlete.AddField<platform::TStringField>("ACShort", 30).SetRequired(true);
    taAutoComlete.AddField<platform::TStringField>("ACLong", 50);
}

// The tables are closed while dbMain, which they work through, still exists.
TTabulaTables::~TTabulaTables()
{
    taAutoComlete.Close();
    taDict.Close();
}

QStringList TTabulaTables::Open(const QString &directory)
{
    // Disconnects first, so that Open can be called again with another directory.
    dbMain.SetConnected(false);
    dbMain.SetDirectory(QFile::encodeName(directory).toStdString());
    dbMain.SetConnected(true);
    for (auto [table, key] : {std::pair{&taDict, "Word"}, std::pair{&taAutoComlete, "ACShort"}}) {
        if (table->TableExists())
            continue;
        // Cleared first, so that a repeated call does not add the key a second time.
        table->IndexDefs().Clear();
        table->IndexDefs().Add("", key, platform::ixPrimary | platform::ixUnique);
        table->CreateTableFromDefs();
    }
    QStringList notes;
    // The dictionary goes first; if it raises, the autoreplace table is not opened.
    OpenTable(taDict, notes);
    OpenTable(taAutoComlete, notes);
    return notes;
}

// A table whose journal is still beside it was open when its program died:
// it is checked in full before the window trusts it. A table closed cleanly
// has none, and only what its open finds wrong sends it to the repair.
QString TTabulaTables::UncleanFinding(tabula::TTabulaTable &table)
{
    // Undoes the encodeName done in Open, so that the directory is a QString again.
    const QDir dir(QFile::decodeName(QByteArray::fromStdString(dbMain.Directory())));
    const QString base = QFileInfo(QString::fromStdString(table.TableName())).completeBaseName();
    if (FindTableFile(dir, base, QStringLiteral(".LOG")).isEmpty())
        return {};
    QString first;
    // The handler writes to a local variable, so each way out below takes it off first. Left in
    // place, it would be called by the later repair with that variable gone.
    table.OnRepairLog = [&first](tabula::TTabulaTable &, const std::string &line) {
        if (first.isEmpty() && line.find("not fixed") != std::string::npos)
            first = QString::fromStdString(line);
    };
    int findings = 0;
    try {
        findings = table.CheckTable();
    } catch (const tabula::ETabulaEngineError &e) {
        table.OnRepairLog = nullptr;
        // Corruption that stops the check is itself the finding; any other error is raised again.
        if (e.ErrorCount() == 0 || !IsCorruption(e.ErrorEntry(0).Code))
            throw;
        return QString::fromStdString(e.Message());
    } catch (...) {
        table.OnRepairLog = nullptr;
        throw;
    }
    table.OnRepairLog = nullptr;
    if (findings == 0)
        return {};
    // The check can count errors without a "not fixed" line, and then a general text stands as the
    // reason. An empty one would read as a sound table.
    return first.isEmpty() ? Tr("проверка нашла ошибки") : first;
}

// An empty reason means the table may be opened as usual. Corruption reported by the upgrade or
// the open becomes the reason and leads on to the repair; anything else leaves by the exception.
void TTabulaTables::OpenTable(tabula::TTabulaTable &table, QStringList &notes)
{
    QString reason = UncleanFinding(table);
    if (reason.isEmpty()) {
        try {
            table.UpgradeTableFormat();
            table.Open();
            return;
        } catch (const tabula::ETabulaEngineError &e) {
            if (e.ErrorCount() == 0 || !IsCorruption(e.ErrorEntry(0).Code))
                throw;
            reason = QString::fromStdString(e.Message());
        }
    }
    // A damaged table must not open as an empty dictionary: keep its
    // files as they were, repair it, and say so.
    Repair(table, reason);
    notes << Tr("Таблица %1 была повреждена (%2). Ее файлы сохранены с расширениями .DBK, .IBK и .BBK, "
                "таблица восстановлена.")
                 .arg(QString::fromStdString(table.TableName()), reason);
    // Done again after the repair, since the first try was skipped or broken off. An error now
    // goes to the caller.
    table.UpgradeTableFormat();
    table.Open();
}

// Copies the table's files aside and then repairs it in place. The copies come first, and a failed
// one raises before the repair has touched anything.
void TTabulaTables::Repair(tabula::TTabulaTable &table, const QString &reason)
{
    const QDir dir(QFile::decodeName(QByteArray::fromStdString(dbMain.Directory())));
    const QString base = QFileInfo(QString::fromStdString(table.TableName())).completeBaseName();
    const std::pair<const char *, const char *> copies[] = {{".DAT", ".DBK"}, {".IDX", ".IBK"}, {".BLB", ".BBK"}};
    QStringList originals;
    for (const auto &[from, to] : copies) {
        const QString source = FindTableFile(dir, base, QString::fromLatin1(from));
        // A file the table does not have is passed over, so the copies cover just what is there.
        if (source.isEmpty())
            continue;
        originals << QDir::toNativeSeparators(source);
        const QString target = dir.filePath(base + QString::fromLatin1(to));
        // QFile::copy does not overwrite, so the copy from an earlier repair has to go first; only
        // the latest set is kept.
        QFile::remove(target);
        if (!QFile::copy(source, target))
            tabula::RaiseEngineError(tabula::err::WriteError, table.TableName(), {}, target.toStdString());
    }
    try {
        table.RepairTable();
    } catch (const tabula::ETabulaEngineError &e) {
        // The repair changes the files only once it has a sound table to put
        // in their place: they are as they were, and they are what to keep.
        throw std::runtime_error(Tr(kRepairRefused)
                                     .arg(QString::fromStdString(table.TableName()), reason,
                                          QString::fromStdString(e.Message()), originals.join(QStringLiteral(", ")))
                                     .toStdString());
    }
}

// The table is recognised by its address; a data set that is neither of the two is left alone.
void TTabulaTables::FlushBuffers(platform::TDataSet &table)
{
    if (&table == &taDict)
        taDict.FlushBuffers();
    if (&table == &taAutoComlete)
        taAutoComlete.FlushBuffers();
}

platform::TRowReader TTabulaTables::RowReader(platform::TDataSet &table)
{
    tabula::TTabulaTable *t = &table == &taDict ? &taDict : &table == &taAutoComlete ? &taAutoComlete : nullptr;
    if (!t)
        return {};
    // Rows are counted from 0 here and records from 1 in FieldTextAt, so row 0 reads record 1. The
    // reader holds a plain pointer to the table and must not outlive this object.
    return [t](int row, const platform::TField &field) { return t->FieldTextAt(row + 1, field); };
}
