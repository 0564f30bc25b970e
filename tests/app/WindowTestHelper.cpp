// The crash test's writer: opens the dictionary window in the directory
// given, saves the word given through the window's commands, says "saved" and
// waits to be killed.
#include "app/Main.h"
#include "app/TabulaTables.h"
#include "platform/ui/TableText.h"

#include <QApplication>
#include <QAction>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TfmMain w(std::make_unique<TTabulaTables>(), QString::fromLocal8Bit(argv[1]));
    w.show();
    w.acAdd->trigger();
    w.taDict.FieldByName("Word").SetAsString(platform::ToTableText(QString::fromLocal8Bit(argv[2])));
    w.acSave->trigger();
    if (w.taDict.State() != platform::dsBrowse) return 1;
    std::printf("saved\n");
    std::fflush(stdout);
    return app.exec();
}
