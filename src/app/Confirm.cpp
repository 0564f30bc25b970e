/*
 * Builds a small fixed-size yes/no question and returns the answer as the dialog's result code.
 * Buttons, keys and the title bar's close button all end in done, which copies the check box into
 * the global ConfirmDelete before the dialog closes.
 */
#include "app/DialogKeys.h"
#include "app/Confirm.h"

#include "widgets/FlatButton.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

bool ConfirmDelete = true;

TfmConfirm::TfmConfirm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmConfirm"));
    setWindowTitle(QString());
    // The box shows no caption; what it is, it says to whoever reads it out.
    setAccessibleName(tr("Подтверждение"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(215, 79);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(0, 0, 215, 79);

    lbMessage = new QLabel(tr("Вы уверены?"), Panel1);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    QFont bold = lbMessage->font();
    bold.setBold(true);
    lbMessage->setFont(bold);
    lbMessage->setAlignment(Qt::AlignCenter);
    lbMessage->setGeometry(1, 1, 213, 24);

    cbShow = new QCheckBox(tr("Выводить этот диалог?"), Panel1);
    cbShow->setObjectName(QStringLiteral("cbShow"));
    cbShow->setChecked(true);
    cbShow->setGeometry(25, 23, 170, 17);

    bYes = new platform::TFlatButton(tr("Да"), Panel1);
    bYes->setObjectName(QStringLiteral("bYes"));
    bYes->setGeometry(25, 43, 74, 23);
    bNo = new platform::TFlatButton(tr("Нет"), Panel1);
    bNo->setObjectName(QStringLiteral("bNo"));
    bNo->setGeometry(113, 43, 74, 23);
    bYes->setDefault(true);
    connect(bYes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(bNo, &QPushButton::clicked, this, [this] { done(mrNo); });

    // Enter answers yes, Esc no, whichever control has the focus.
    new TDialogKeys(*this, [this](QKeyEvent *key) { keyPressEvent(key); });
    // The dialog deletes itself once closed, so it must be created with new and not touched
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // Both centres are relative to their own rectangles: an available area of 1920x1040 at the
    // origin gives (959, 519) minus (107, 39), so the top left corner lands at (852, 480).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The close button comes here through reject with 0, which is mrNone: neither yes nor no, but the
// check box still counts.
void TfmConfirm::done(int result)
{
    ConfirmDelete = cbShow->isChecked();
    QDialog::done(result);
}

void TfmConfirm::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        done(mrYes);
        return;
    // The base class would reject with 0 here; handling Esc makes it an explicit mrNo.
    case Qt::Key_Escape:
        done(mrNo);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
