// Vantor Dictionery: a personal dictionary of words with rich-text descriptions.
#include "app/AppPaths.h"
#include "app/Main.h"
#include "app/TabulaTables.h"
#include "widgets/AppEvents.h"

int main(int argc, char **argv)
{
    platform::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantor Dictionery"));
    // No display name: Qt would add it to every title bar, and the main
    // window's title is the dictionary's name alone.
    auto *fmMain = new TfmMain(std::make_unique<TTabulaTables>(), ProgramDirectory());
    fmMain->setAttribute(Qt::WA_DeleteOnClose);
    fmMain->show();
    return app.exec();
}
