/*
 * Builds the dialog's two tabs and its button row in code, filled from the main window's current
 * values. The three lists stand for the Tag numbers of the input areas, and the line edit holds
 * the window title. Nothing reaches the main window until bOKClick copies the values back; reject
 * leaves it as it was. TDialogKeys hands key events to keyPressEvent, so Enter and Esc end in the
 * same two paths as the buttons.
 */
#include "app/DialogKeys.h"
#include "app/Options.h"

#include "app/Main.h"
#include "widgets/FlatButton.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// The order of the entries is the meaning of the tag: 0 switches nothing, 1 is the Russian layout
// and 2 the English one, as InputAreaEnter reads them. Moving an entry would change the sense of
// tags already saved in the settings.
QComboBox *LayoutList(QWidget *parent, const char *name, int tag)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems({TfmOptions::tr("По умолчанию"), TfmOptions::tr("Русская"), TfmOptions::tr("Английская")});
    box->setEditable(false);
    // A tag outside the list shows no choice.
    box->setCurrentIndex(tag >= 0 && tag <= 2 ? tag : -1);
    box->setMinimumWidth(145);
    return box;
}
} // namespace

TfmOptions::TfmOptions(TfmMain &main) : QDialog(&main), main_(main)
{
    setObjectName(QStringLiteral("fmOptions"));
    setWindowTitle(tr("Параметры"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // Laid out by the texts, so that each shows whole in either language and
    // any font; never smaller than designed (265 x 160).
    pcOptions = new QTabWidget(this);
    pcOptions->setObjectName(QStringLiteral("pcOptions"));

    tsLayouts = new QWidget;
    tsLayouts->setObjectName(QStringLiteral("tsLayouts"));
    auto *layoutRows = new QGridLayout(tsLayouts);
    layoutRows->setContentsMargins(8, 8, 8, 8);
    layoutRows->setHorizontalSpacing(8);
    layoutRows->setVerticalSpacing(4);
    cbSearchEdit = LayoutList(tsLayouts, "cbSearchEdit", main.edSearch->Tag);
    cbWordList = LayoutList(tsLayouts, "cbWordList", main.dgWords->Tag);
    cbTranslateEdit = LayoutList(tsLayouts, "cbTranslateEdit", main.dreDescription->Tag);
    const std::pair<QString, QComboBox *> rows[] = {
        {tr("Поле поиска:"), cbSearchEdit}, {tr("Список слов:"), cbWordList}, {tr("Текст перевода:"), cbTranslateEdit}};
    int row = 0;
    for (const auto &[caption, box] : rows) {
        auto *label = new QLabel(caption, tsLayouts);
        label->setBuddy(box);
        layoutRows->addWidget(label, row, 0);
        layoutRows->addWidget(box, row, 1);
        ++row;
    }
    layoutRows->setColumnStretch(1, 1);
    // After the loop row is 3, an empty row below the lists that takes the spare height and keeps
    // the three rows together at the top.
    layoutRows->setRowStretch(row, 1);
    pcOptions->addTab(tsLayouts, tr("Раскладки"));

    tsDescription = new QWidget;
    tsDescription->setObjectName(QStringLiteral("tsDescription"));
    auto *nameColumn = new QVBoxLayout(tsDescription);
    nameColumn->setContentsMargins(4, 8, 4, 8);
    nameColumn->setSpacing(2);
    auto *nameLabel = new QLabel(tr("Название словаря"), tsDescription);
    edDictName = new QLineEdit(tsDescription);
    edDictName->setObjectName(QStringLiteral("edDictName"));
    edDictName->setMinimumWidth(253);
    edDictName->setText(main.windowTitle());
    nameLabel->setBuddy(edDictName);
    nameColumn->addWidget(nameLabel);
    nameColumn->addWidget(edDictName);
    nameColumn->addStretch(1);
    pcOptions->addTab(tsDescription, tr("Описание"));
    pcOptions->setCurrentIndex(0);

    paButtons = new QFrame(this);
    paButtons->setObjectName(QStringLiteral("paButtons"));
    paButtons->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    paButtons->setFixedHeight(41);
    auto *buttonRow = new QHBoxLayout(paButtons);
    buttonRow->setContentsMargins(8, 0, 8, 0);
    buttonRow->setSpacing(14);
    bOK = new platform::TFlatButton(tr("ОК"), paButtons);
    bOK->setObjectName(QStringLiteral("bOK"));
    bCancel = new platform::TFlatButton(tr("Отмена"), paButtons);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    buttonRow->addStretch(1);
    for (platform::TFlatButton *b : {bOK, bCancel}) {
        // A button grows with a long caption but is never narrower than 74; the height is then
        // capped at 23.
        b->setMinimumSize(b->sizeHint().expandedTo(QSize(74, 23)));
        b->setMaximumHeight(23);
        buttonRow->addWidget(b);
    }
    buttonRow->addStretch(1);
    connect(bOK, &QPushButton::clicked, this, &TfmOptions::bOKClick);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pcOptions, 1);
    column->addWidget(paButtons);
    // Must follow the filling of the layout, since sizeHint is computed from it. A hint of 240 x
    // 180, for example, gives 265 x 180.
    setFixedSize(sizeHint().expandedTo(QSize(265, 160)));

    // Enter anywhere is "ОК", Esc "Отмена" (an open drop-down list is a
    // window of its own and keeps its keys).
    new TDialogKeys(*this, [this](QKeyEvent *key) { keyPressEvent(key); });
    // acOptionsExecute creates the dialog with new and does not delete it; closing does.
    setAttribute(Qt::WA_DeleteOnClose);
    // Comes after setFixedSize, because rect() must already have its final size for the centre to
    // be right.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The one place where the choices reach the main window. The settings file is not written here;
// WriteSettings stores the tags and the title when the main window closes.
void TfmOptions::bOKClick()
{
    // No choice gives -1, which switches nothing.
    main_.edSearch->Tag = cbSearchEdit->currentIndex();
    main_.dgWords->Tag = cbWordList->currentIndex();
    main_.dreDescription->Tag = cbTranslateEdit->currentIndex();
    main_.setWindowTitle(edDictName->text());
    accept();
}

void TfmOptions::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        bOKClick();
        return;
    case Qt::Key_Escape:
        reject();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
