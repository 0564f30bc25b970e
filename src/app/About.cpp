#include "app/About.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTextDocument>

#include <algorithm>

#include "app/Translation.h"
#include "widgets/FlatButton.h"

namespace {

// The contact lines. "E-mail: " keeps its trailing space, as the line is laid
// out; the web line is the protocol label in capitals, ": " and the address.
constexpr const char *kContactLines[] = {
    "Developer:", "Vantor Software", "E-mail: ", "support@vantor.example", "HTTP: www.vantor.example",
};

} // namespace

TfmAbout::TfmAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      lbName_(new QLabel(this)), meContacts_(new QPlainTextEdit(this)),
      bOK_(new platform::TFlatButton(QString(), this)), dictFileName_(DictionaryFileName())
{
    setObjectName(QStringLiteral("fmAbout"));

    lbName_->setObjectName(QStringLiteral("Label1"));
    QFont bold = lbName_->font();
    bold.setBold(true);
    lbName_->setFont(bold);

    meContacts_->setObjectName(QStringLiteral("Memo1"));
    meContacts_->setReadOnly(true);
    meContacts_->setFrameShape(QFrame::NoFrame);
    meContacts_->setLineWrapMode(QPlainTextEdit::NoWrap);
    meContacts_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    meContacts_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette face = meContacts_->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    meContacts_->setPalette(face);

    bOK_->setObjectName(QStringLiteral("bOK"));
    bOK_->setDefault(true);
    QFont arial(QStringLiteral("Arial"));
    arial.setBold(true);
    bOK_->setFont(arial);
    connect(bOK_, &QPushButton::clicked, this, &QDialog::accept);

    RetranslateUi();
}

void TfmAbout::RetranslateUi()
{
    setWindowTitle(tr("Прайс-лист"));
    lbName_->setText(tr("Vantor Словарь 1.5"));
    lbName_->adjustSize();
    QStringList lines;
    for (const char *line : kContactLines)
        lines << tr(line);
    meContacts_->setPlainText(lines.join(QLatin1Char('\n')));
    bOK_->setText(tr("OK"));
    LayOut(lines);
}

// The designed places (name at 8,4; memo at 8,20, 170 x 68; OK at 75,136,
// 100 x 30; box 251 x 176), each grown as far as the texts in the current
// language and font need, so that no line is cut.
void TfmAbout::LayOut(const QStringList &lines)
{
    lbName_->adjustSize();
    lbName_->move(8, 4);

    const QFontMetrics metrics(meContacts_->font());
    const int margins = 2 * (int(meContacts_->document()->documentMargin()) + meContacts_->frameWidth());
    int widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // One pixel more than the lines take: the caret of the last line
    // reaches below its descent.
    const QSize memo(std::max(170, widest + margins + 2),
                     std::max(68, int(lines.size()) * metrics.lineSpacing() + margins + 1));
    meContacts_->setGeometry(8, std::max(20, lbName_->geometry().bottom() + 2), memo.width(), memo.height());

    const QSize button = bOK_->sizeHint().expandedTo(QSize(100, 30));
    const int width =
        std::max({251, lbName_->geometry().right() + 9, meContacts_->geometry().right() + 9, button.width() + 16});
    const int buttonTop = std::max(136, meContacts_->geometry().bottom() + 1 + 12);
    bOK_->setGeometry((width - button.width()) / 2, buttonTop, button.width(), button.height());
    setFixedSize(width, std::max(176, buttonTop + button.height() + 10));
}

void TfmAbout::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QDialog::changeEvent(event);
}

void TfmAbout::showEvent(QShowEvent *event)
{
    // Centred on the desktop, not over the window that opened it.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

void ShowAbout(QWidget *parent)
{
    TfmAbout box(parent);
    box.exec();
}
