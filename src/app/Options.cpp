#include "app/Options.h"

#include "app/Main.h"
#include "platform/ui/FlatButton.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>

namespace {
QComboBox *LayoutList(QWidget *parent, const char *name, int tag) {
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems({TfmOptions::tr("По умолчанию"), TfmOptions::tr("Русская"), TfmOptions::tr("Английская")});
    box->setEditable(false);
    // A tag outside the list shows no choice.
    box->setCurrentIndex(tag >= 0 && tag <= 2 ? tag : -1);
    box->setFixedWidth(145);
    return box;
}
} // namespace

TfmOptions::TfmOptions(TfmMain &main) : QDialog(&main), main_(main) {
    setObjectName(QStringLiteral("fmOptions"));
    setWindowTitle(tr("Параметры"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(265, 160);

    pcOptions = new QTabWidget(this);
    pcOptions->setObjectName(QStringLiteral("pcOptions"));
    pcOptions->setGeometry(0, 0, 265, 119);

    tsLayouts = new QWidget;
    tsLayouts->setObjectName(QStringLiteral("tsLayouts"));
    cbSearchEdit = LayoutList(tsLayouts, "cbSearchEdit", main.edSearch->Tag);
    cbWordList = LayoutList(tsLayouts, "cbWordList", main.dgWords->Tag);
    cbTranslateEdit = LayoutList(tsLayouts, "cbTranslateEdit", main.dreDescription->Tag);
    const std::pair<QString, QComboBox *> rows[] = {
        {tr("Поле поиска:"), cbSearchEdit}, {tr("Список слов:"), cbWordList}, {tr("Текст перевода:"), cbTranslateEdit}};
    int y = 8;
    for (const auto &[caption, box] : rows) {
        auto *label = new QLabel(caption, tsLayouts);
        label->setGeometry(8, y + 3, 100, 17);
        label->setBuddy(box);
        box->move(108, y);
        y += 27;
    }
    pcOptions->addTab(tsLayouts, tr("Раскладки"));

    tsDescription = new QWidget;
    tsDescription->setObjectName(QStringLiteral("tsDescription"));
    auto *nameLabel = new QLabel(tr("Название словаря"), tsDescription);
    nameLabel->setGeometry(4, 8, 253, 17);
    edDictName = new QLineEdit(tsDescription);
    edDictName->setObjectName(QStringLiteral("edDictName"));
    edDictName->setGeometry(4, 26, 253, 21);
    edDictName->setText(main.windowTitle());
    nameLabel->setBuddy(edDictName);
    pcOptions->addTab(tsDescription, tr("Описание"));
    pcOptions->setCurrentIndex(0);

    paButtons = new QFrame(this);
    paButtons->setObjectName(QStringLiteral("paButtons"));
    paButtons->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    paButtons->setGeometry(0, 119, 265, 41);
    bOK = new platform::TFlatButton(tr("ОК"), paButtons);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setGeometry(58, 9, 74, 23);
    bCancel = new platform::TFlatButton(tr("Отмена"), paButtons);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setGeometry(146, 9, 74, 23);
    connect(bOK, &QPushButton::clicked, this, &TfmOptions::bOKClick);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    for (QWidget *child : findChildren<QWidget *>()) child->installEventFilter(this);
    setAttribute(Qt::WA_DeleteOnClose);
    if (QScreen *screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

void TfmOptions::bOKClick() {
    // No choice gives -1, which switches nothing.
    main_.edSearch->Tag = cbSearchEdit->currentIndex();
    main_.dgWords->Tag = cbWordList->currentIndex();
    main_.dreDescription->Tag = cbTranslateEdit->currentIndex();
    main_.setWindowTitle(edDictName->text());
    accept();
}

// The form sees the keys before its controls: Enter anywhere is "ОК", Esc
// "Отмена" (an open drop-down list is a window of its own and keeps its keys).
bool TfmOptions::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            keyPressEvent(static_cast<QKeyEvent *>(event));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfmOptions::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: bOKClick(); return;
    case Qt::Key_Escape: reject(); return;
    default: QDialog::keyPressEvent(event);
    }
}
