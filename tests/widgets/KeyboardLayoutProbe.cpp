// Activates the keyboard layout given as its argument from inside a real
// QGuiApplication (on whatever platform QT_QPA_PLATFORM names) and exits 0
// when a layout was switched, 1 when nothing happened.
#include "widgets/KeyboardLayout.h"

#include <QGuiApplication>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    return platform::ActivateKeyboardLayout(QString::fromLatin1(argv[1])) ? 0 : 1;
}
