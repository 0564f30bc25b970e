// Arbitrary bytes as a settings file. Beyond not crashing, the reader must give
// back every byte of a UTF-8 file it did not change, a written key must read
// back as written, and a write must leave every other key's value alone.
#include "widgets/IniFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

using platform::EIniFileException;
using platform::TIniDocument;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Bounded, so that a file of many thousand keys does not turn the checks quadratic.
std::vector<std::pair<QString, QString>> SomeKeys(const TIniDocument &doc, const QString &section)
{
    std::vector<std::pair<QString, QString>> keys;
    for (const QString &key : doc.Keys(section)) {
        QString value;
        Check(doc.FindString(section, key, value));
        keys.emplace_back(key, value);
        if (keys.size() == 64)
            break;
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    TIniDocument doc = TIniDocument::Parse(bytes);
    QByteArray out = doc.Serialize();
    if (doc.WasUtf8())
        Check(out == bytes);
    Check(TIniDocument::Parse(out).Serialize() == out);

    QStringList sections = doc.Sections();
    QString section = sections.isEmpty() ? QStringLiteral("Fuzz") : sections.front();
    std::vector<std::pair<QString, QString>> before = SomeKeys(doc, section);

    // The value comes from the input too, so quotes, blanks and odd characters get written.
    QString value = QString::fromUtf8(bytes.left(40));
    QString expected = value;
    expected.replace(u'\r', u' ').replace(u'\n', u' ');
    const QString key = QStringLiteral("Written Key");
    try {
        doc.WriteString(section, key, value);
    } catch (const EIniFileException &) {
        // A section name read from the file may hold a character no written name may.
        Check(section.contains(u'\r'));
        return 0;
    }
    TIniDocument written = TIniDocument::Parse(doc.Serialize());
    QString read;
    Check(written.FindString(section, key, read) && read == expected);
    for (const auto &[k, v] : before) {
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        QString now;
        Check(written.FindString(section, k, now) && now == v);
    }

    written.DeleteKey(section, key);
    Check(!written.ValueExists(section, key));
    written.EraseSection(section);
    Check(!written.SectionExists(section));
    return 0;
}
