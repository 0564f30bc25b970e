#include "app/TabulaTables.h"

#include "dataset/TabulaSession.h"
#include "engine/DataCursor.h"
#include "engine/Maintenance.h"
#include "engine/errors.h"
#include "platform/ui/TableText.h"
#include "storage/FieldCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

void SetUpTable(tabula::TTabulaTable &t, const char *name, const char *tableName) {
    t.Name = name;
    t.SetDatabaseName("Dict");
    t.SetTableName(tableName);
    t.SetExclusive(true);
    t.AutoDisplayLabels = false;
    t.CopyOnAppend = false;
}

bool IsCorruption(uint16_t code) {
    return code == tabula::err::HeaderCorrupt || code == tabula::err::RecordsCorrupt ||
           code == tabula::err::BlobCorrupt || code == tabula::err::IndexCorrupt;
}

// The table's file with this extension, found without regard to letter case
// (tables copied from Windows keep their own spelling).
QString FindTableFile(const QDir &dir, const QString &base, const QString &extension) {
    const QStringList names = dir.entryList({base + extension}, QDir::Files | QDir::CaseSensitive);
    if (!names.isEmpty()) return dir.filePath(names.first());
    for (const QString &name : dir.entryList(QDir::Files))
        if (name.compare(base + extension, Qt::CaseInsensitive) == 0) return dir.filePath(name);
    return {};
}

QString Tr(const char *text) { return QCoreApplication::translate("TfmMain", text); }

} // namespace

TTabulaTables::TTabulaTables() : dbMain(this), taDict(this), taAutoComlete(this) {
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

TTabulaTables::~TTabulaTables() {
    rowCursor_.reset();
    taAutoComlete.Close();
    taDict.Close();
}

QStringList TTabulaTables::Open(const QString &directory) {
    dbMain.SetConnected(false);
    dbMain.SetDirectory(QFile::encodeName(directory).toStdString());
    dbMain.SetConnected(true);
    for (auto [table, key] : {std::pair{&taDict, "Word"}, std::pair{&taAutoComlete, "ACShort"}}) {
        if (table->TableExists()) continue;
        table->IndexDefs().Clear();
        table->IndexDefs().Add("", key, platform::ixPrimary | platform::ixUnique);
        table->CreateTableFromDefs();
    }
    QStringList notes;
    OpenTable(taDict, notes);
    OpenTable(taAutoComlete, notes);
    return notes;
}

void TTabulaTables::OpenTable(tabula::TTabulaTable &table, QStringList &notes) {
    try {
        table.UpgradeTableFormat();
        table.Open();
        return;
    } catch (const tabula::ETabulaEngineError &e) {
        if (e.ErrorCount() == 0 || !IsCorruption(e.ErrorEntry(0).Code)) throw;
        // A damaged table must not open as an empty dictionary: keep its
        // files as they were, repair it, and say so.
        const QString reason = QString::fromStdString(e.Message());
        Repair(table);
        notes << Tr("Таблица %1 была повреждена (%2). Ее файлы сохранены с расширениями .DBK, .IBK и .BBK, "
                    "таблица восстановлена.")
                     .arg(QString::fromStdString(table.TableName()), reason);
    }
    table.UpgradeTableFormat();
    table.Open();
}

void TTabulaTables::Repair(tabula::TTabulaTable &table) {
    const QDir dir(QFile::decodeName(QByteArray::fromStdString(dbMain.Directory())));
    const QString base = QFileInfo(QString::fromStdString(table.TableName())).completeBaseName();
    const std::pair<const char *, const char *> copies[] = {{".DAT", ".DBK"}, {".IDX", ".IBK"}, {".BLB", ".BBK"}};
    for (const auto &[from, to] : copies) {
        const QString source = FindTableFile(dir, base, QString::fromLatin1(from));
        if (source.isEmpty()) continue;
        const QString target = dir.filePath(base + QString::fromLatin1(to));
        QFile::remove(target);
        if (!QFile::copy(source, target))
            tabula::RaiseEngineError(tabula::err::WriteError, table.TableName(), {}, target.toStdString());
    }
    tabula::TDataCursor cursor(*dbMain.Handle());
    cursor.SetTableName(table.TableName());
    cursor.SetExclusive(true);
    tabula::RepairTable(cursor, false);
}

void TTabulaTables::FlushBuffers(platform::TDataSet &table) {
    if (&table == &taDict) taDict.FlushBuffers();
    if (&table == &taAutoComlete) taAutoComlete.FlushBuffers();
}

std::string TTabulaTables::ReadWord(int row) {
    tabula::TDataCursor *main = taDict.Handle();
    if (!main || !main->IsOpen()) return {};
    if (!rowCursor_ || rowCursorOf_ != main) {
        rowCursor_ = main->Clone();
        rowCursorOf_ = main;
    }
    tabula::TDataCursor &c = *rowCursor_;
    c.MoveToOrdinal(row + 1);
    rowImage_.assign(c.RecordSize(), 0);
    if (c.GetCurrent(rowImage_.data()) != 0) return {};
    const tabula::TFieldDef &def = c.FieldDef(1);
    std::vector<uint8_t> value(tabula::NativeValueSize(def) + 1, 0);
    if (!tabula::FetchFieldValue(rowImage_.data(), rowImage_.size(), def, value.data())) return {};
    const char *text = reinterpret_cast<const char *>(value.data());
    return std::string(text, strnlen(text, value.size()));
}

platform::TRowReader TTabulaTables::WordReader() {
    return [this](int row) { return ReadWord(row); };
}
