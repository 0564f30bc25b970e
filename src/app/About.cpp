#include "app/About.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include "app/Translation.h"
#include "platform/ui/FlatButton.h"

namespace {

// The contact lines. "E-mail: " keeps its trailing space, as the line is laid
// out; the web line is the protocol label in capitals, ": " and the address.
constexpr const char *kContactLines[] = {
    "Developer:", "Vantor Software", "E-mail: ", "support@vantor.example", "HTTP: www.vantor.example",
};

} // namespace

TfmAbout::TfmAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      lbName_(new QLabel(this)), meContacts_(new QPlainTextEdit(this)), bOK_(new platform::TFlatButton(QString(), this)),
      dictFileName_(DictionaryFileName()) {
    setObjectName(QStringLiteral("fmAbout"));
    setFixedSize(251, 176);

    lbName_->setObjectName(QStringLiteral("Label1"));
    QFont bold = lbName_->font();
    bold.setBold(true);
    lbName_->setFont(bold);
    lbName_->move(8, 4);

    meContacts_->setObjectName(QStringLiteral("Memo1"));
    meContacts_->setGeometry(8, 20, 170, 68);
    meContacts_->setReadOnly(true);
    meContacts_->setFrameShape(QFrame::NoFrame);
    meContacts_->setLineWrapMode(QPlainTextEdit::NoWrap);
    meContacts_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    meContacts_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette face = meContacts_->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    meContacts_->setPalette(face);

    bOK_->setObjectName(QStringLiteral("bOK"));
    bOK_->setGeometry(75, 136, 100, 30);
    bOK_->setDefault(true);
    QFont arial(QStringLiteral("Arial"));
    arial.setBold(true);
    bOK_->setFont(arial);
    connect(bOK_, &QPushButton::clicked, this, &QDialog::accept);

    RetranslateUi();
}

void TfmAbout::RetranslateUi() {
    setWindowTitle(tr("Прайс-лист"));
    lbName_->setText(tr("Vantor Словарь 1.5"));
    lbName_->adjustSize();
    QStringList lines;
    for (const char *line : kContactLines) lines << tr(line);
    meContacts_->setPlainText(lines.join(QLatin1Char('\n')));
    bOK_->setText(tr("OK"));
}

void TfmAbout::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) RetranslateUi();
    QDialog::changeEvent(event);
}

void TfmAbout::showEvent(QShowEvent *event) {
    // Centred on the desktop, not over the window that opened it.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

void ShowAbout(QWidget *parent) {
    TfmAbout box(parent);
    box.exec();
}
