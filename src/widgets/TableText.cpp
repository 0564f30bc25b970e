/*
 * Converts between single-byte table text and Qt's UTF-16 strings through the code page functions.
 * ToTableText builds on TryToTableText and turns its refusal into an exception with a translated
 * message.
 */
#include "widgets/TableText.h"

#include "os/CodePage.h"

#include <QCoreApplication>

namespace platform {

QString FromTableText(std::string_view bytes, uint16_t codePage)
{
    const std::array<char16_t, 256> *table = tabula::CodePageTable(codePage);
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    // Unsigned, because a signed char such as 0xE0 would be negative and index before the table.
    for (unsigned char c : bytes) {
        // Without the code page's table only ASCII is certain.
        out.append(QChar(table ? (*table)[c] : char16_t(c < 0x80 ? c : 0xFFFD)));
    }
    return out;
}

std::optional<std::string> TryToTableText(const QString &text, uint16_t codePage, QString *badCharacter)
{
    // A view into the buffer of `text`, with no copy made.
    const std::u16string_view units(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
    tabula::TCodePageResult r = tabula::Utf16ToCodePage(units, codePage);
    if (r.Ok())
        return std::move(r.Text);
    if (badCharacter) {
        const qsizetype at = qsizetype(r.ErrorOffset);
        if (at >= 0 && at < text.size()) {
            // A character outside the BMP takes two units; U+1F600 is D83D DE00, and both are kept
            // so the message shows it whole.
            const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size();
            *badCharacter = text.mid(at, pair ? 2 : 1);
        } else {
            badCharacter->clear();
        }
    }
    return std::nullopt;
}

std::string ToTableText(const QString &text, uint16_t codePage)
{
    QString bad;
    if (std::optional<std::string> bytes = TryToTableText(text, codePage, &bad))
        return std::move(*bytes);
    // In the interface's language when the message is made.
    const QString message = QCoreApplication::translate("TableText", kUnrepresentableWord).arg(bad);
    throw EUnrepresentableText(message.toStdString(), bad);
}

} // namespace platform
