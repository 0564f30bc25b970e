// Arbitrary bytes as a word's description. Beyond not crashing, hanging or
// growing without bound, whatever document the reader makes must be written
// as RTF that the reader takes as complete and that reads back to the same
// text: the writer may not lose or invent characters, paragraphs or lists.
#include "app/RtfReader.h"
#include "app/RtfWriter.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Fonts need a GUI application; offscreen needs no display. Made here, so
    // that it goes before the Qt statics it creates at exit, as in a main().
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QTextDocument first;
    TRtfReader::Read(bytes, first);

    const QByteArray written = TRtfWriter::Write(first);
    Check(written.isEmpty() == first.isEmpty());
    QTextDocument second;
    Check(TRtfReader::Read(written, second));
    // No text is no description, whatever list its one paragraph was in.
    if (written.isEmpty())
        return 0;
    Check(second.blockCount() == first.blockCount());
    for (QTextBlock a = first.begin(), b = second.begin(); a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
        Check(a.text() == b.text());
        Check((a.textList() == nullptr) == (b.textList() == nullptr));
    }
    return 0;
}
