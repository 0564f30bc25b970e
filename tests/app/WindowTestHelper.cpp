// A helper process for the window tests.
//   save DIR WORD   opens the dictionary window on DIR, saves WORD through
//                   its commands, says "saved" and waits to be killed;
//   list DIR        prints the words of DIR's dictionary, one a line, in order;
//   dump DIR        the same, each word followed by a tab and its description
//                   as plain text (line breaks as \n).
#include "app/Main.h"
#include "app/RtfReader.h"
#include "app/TabulaTables.h"
#include "widgets/TableText.h"

#include <QAction>
#include <QApplication>
#include <QTextDocument>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TfmMain w(std::make_unique<TTabulaTables>(), QString::fromLocal8Bit(argv[2]));
    if (!w.taDict.Active())
        return 1;
    const bool dump = std::strcmp(argv[1], "dump") == 0;
    if (dump || std::strcmp(argv[1], "list") == 0) {
        for (w.taDict.First(); !w.taDict.Eof(); w.taDict.Next()) {
            QString line = platform::FromTableText(w.taDict.FieldByName("Word").AsString());
            if (dump) {
                QTextDocument doc;
                TRtfReader::Read(QByteArray::fromStdString(w.taDict.FieldByName("Description").AsString()), doc);
                line += u'\t' + doc.toPlainText().replace(u'\n', QStringLiteral("\\n"));
            }
            std::printf("%s\n", line.toUtf8().constData());
        }
        return 0;
    }
    if (std::strcmp(argv[1], "save") != 0 || argc != 4)
        return 2;
    w.show();
    w.findChild<QAction *>(QStringLiteral("acAdd"))->trigger();
    w.taDict.FieldByName("Word").SetAsString(platform::ToTableText(QString::fromLocal8Bit(argv[3])));
    w.findChild<QAction *>(QStringLiteral("acSave"))->trigger();
    if (w.taDict.State() != platform::dsBrowse)
        return 1;
    std::printf("saved\n");
    std::fflush(stdout);
    return app.exec();
}
