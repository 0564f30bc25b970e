// The window's start on a dictionary its program left unclean: the files a
// killed import leaves (a word in the .DAT without its key or description,
// the journal still beside them) are backed up, repaired and shown whole,
// and the window goes on importing; a table the repair cannot make sound is
// left byte for byte as it was and the user is told which files to keep.
#include "MainWindowFixture.h"

#include "app/Import.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>
#include <memory>

namespace apptest {
namespace {

QByteArray FileContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class StartupRepairTest : public MainWindowTest {
protected:
    // Imports rows (TSV) through the window's import dialog, keeping words
    // the dictionary has.
    void Import(TfmMain &w, const QString &source, const QByteArray &rows)
    {
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(rows);
        }
        OnNextDialog([source](QWidget *d) {
            auto *import = qobject_cast<TfmImport *>(d);
            ASSERT_NE(import, nullptr);
            import->edFile->setText(source);
            import->rbKeep->setChecked(true);
            import->bOK->click();
        });
        Find<QAction>(w, "miImport")->trigger();
    }

    // apple, banana and cherry with descriptions, the window closed cleanly.
    void MakeDictionary()
    {
        auto w = Start();
        Import(*w, DirPath() + QStringLiteral("first.tsv"),
               "apple\tA red fruit\nbanana\tA long yellow fruit\ncherry\tA small dark fruit\n");
        ASSERT_EQ(w->taDict.RecordCount(), 3);
        ASSERT_TRUE(Close(w));
        messages.clear();
    }
    QString File(const char *name) const { return DirPath() + QString::fromLatin1(name); }

    // What a killed import leaves: one more record in the .DAT, counted by
    // its header, whose key never reached the .IDX and whose description
    // points at blocks never written; and the journal of the open table.
    void LeaveKilledImport()
    {
        const std::string dat = File("Dict.DAT").toStdString();
        std::string bytes = FileContent(File("Dict.DAT")).toStdString();
        auto u16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
        auto put32 = [&](std::string &into, size_t at, int32_t v) {
            for (int k = 0; k < 4; ++k)
                into[at + size_t(k)] = char((uint32_t(v) >> (8 * k)) & 0xFF);
        };
        const size_t length = u16(21);
        const size_t start = 127 + size_t(u16(23)) * 768;
        const size_t records = (bytes.size() - start) / length;
        const size_t blobSlot = u16(127 + 768 + 90);
        std::string record = bytes.substr(start, length);
        put32(record, 1, int32_t(records + 1));
        put32(record, 5, 1000);
        std::fill(record.begin() + 10, record.begin() + 10 + 50, '\0');
        record.replace(10, 4, "date");
        put32(record, blobSlot + 1, 512 * 1000);
        bytes += record;
        put32(bytes, 13, int32_t(records + 2));
        put32(bytes, 17, 1000);
        std::ofstream(dat, std::ios::binary | std::ios::trunc) << bytes;
        std::ofstream(File("Dict.LOG").toStdString(), std::ios::binary);
    }
};

TEST_F(StartupRepairTest, AKilledImportIsBackedUpRepairedAndShowsEveryWord)
{
    WriteNativeLanguage();
    MakeDictionary();
    LeaveKilledImport();
    const QByteArray damaged = FileContent(File("Dict.DAT"));

    auto w = Start();
    ASSERT_TRUE(w->taDict.Active()) << messages.join("\n").toStdString();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("Dict.DAT") && messages[0].contains(".DBK")) << messages[0].toStdString();
    EXPECT_EQ(FileContent(File("Dict.DBK")), damaged);
    EXPECT_FALSE(FileContent(File("Dict.IBK")).isEmpty());
    EXPECT_FALSE(FileContent(File("Dict.BBK")).isEmpty());
    EXPECT_FALSE(QFile::exists(File("Dict~R.DAT")));

    ASSERT_EQ(w->taDict.RecordCount(), 4);
    EXPECT_EQ(Find<platform::TDBGrid>(*w, "dgWords")->Model().rowCount(), 4);
    QTest::keyClicks(Find<platform::TLookupEdit>(*w, "edSearch"), "ban");
    EXPECT_EQ(Word(*w), "banana");
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), "A long yellow fruit");
    Find<platform::TLookupEdit>(*w, "edSearch")->clear();
    QTest::keyClicks(Find<platform::TLookupEdit>(*w, "edSearch"), "da");
    EXPECT_EQ(Word(*w), "date");
    EXPECT_EQ(Find<platform::TDBRichEdit>(*w, "dreDescription")->toPlainText(), QString())
        << "the lost description is empty";

    Import(*w, DirPath() + QStringLiteral("more.tsv"), "elderberry\tA dark berry\nfig\tA soft fruit\n");
    EXPECT_EQ(w->taDict.RecordCount(), 6);
    ASSERT_TRUE(Close(w));
    EXPECT_FALSE(QFile::exists(File("Dict.LOG")));
    messages.clear();

    // Closed cleanly: the next start neither checks nor repairs.
    auto again = Start();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    EXPECT_EQ(again->taDict.RecordCount(), 6);
}

TEST_F(StartupRepairTest, ATableTheRepairRefusesIsLeftAsItWasAndTheUserToldWhatToKeep)
{
    WriteNativeLanguage();
    MakeDictionary();
    {
        // The header's record length no longer fits the fields.
        std::fstream f(File("Dict.DAT").toStdString(), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(21);
        f.put('\x30');
    }
    std::ofstream(File("Dict.LOG").toStdString(), std::ios::binary);
    const QByteArray dat = FileContent(File("Dict.DAT"));
    const QByteArray idx = FileContent(File("Dict.IDX"));
    const QByteArray blb = FileContent(File("Dict.BLB"));

    auto w = Start();
    EXPECT_FALSE(w->taDict.Active());
    ASSERT_EQ(messages.size(), 1);
    const QString text = messages[0];
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(File("Dict.DAT"))) &&
                text.contains(QDir::toNativeSeparators(File("Dict.IDX"))) &&
                text.contains(QDir::toNativeSeparators(File("Dict.BLB"))))
        << text.toStdString();
    EXPECT_EQ(FileContent(File("Dict.DAT")), dat);
    EXPECT_EQ(FileContent(File("Dict.IDX")), idx);
    EXPECT_EQ(FileContent(File("Dict.BLB")), blb);
}

} // namespace
} // namespace apptest
