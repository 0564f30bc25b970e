/*
 * Runs the modal dialog that edits the auto-replace pairs, and gives their table its error and
 * flush handlers. The grid and the navigator share one data source, so a button and a cell edit
 * act on the same current record. Closing goes through done(), which commits the open cell and has
 * the dataset leave edit state before the dialog may go. BindAutoCompleteTable works without the
 * dialog: it wraps the table's events, so that a duplicate key becomes a message and a post or
 * delete is followed by a flush.
 */
#include "app/AutoComplete.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Messages.h"
#include "app/Translation.h"
#include "dataaccess/DataSet.h"
#include "dataaccess/DataSource.h"
#include "errors/EngineError.h"
#include "widgets/AppEvents.h"
#include "widgets/MessageBox.h"

using platform::TDataSet;

namespace {

// The navigator's hints, in the order of kAutoCompleteButtons.
constexpr const char *kButtonHints[] = {
    "На первую запись",    "На предыдущую запись",    "На следующую запись",
    "На последнюю запись", "Добавить запись",         "Закладка",
    "Вставить запись",     "Удалить запись",          "Редактировать запись",
    "Сохранить запись",    "Отказаться от изменений",
};
// The constructor pairs hints and buttons by index, so a button added without a hint must stop the
// build.
static_assert(std::size(kButtonHints) == std::size(kAutoCompleteButtons));

} // namespace

TfmAutoComplete::TfmAutoComplete(platform::TDataSource &dsAutoComplete, platform::TRowReader pairs, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      source_(dsAutoComplete),
      grid_(new platform::TDBGrid(dsAutoComplete, {{"ACShort", "Кратко", 61}, {"ACLong", "Полно", 152}}, this)),
      navigator_(new platform::TDBNavigator(dsAutoComplete,
                                            {std::begin(kAutoCompleteButtons), std::end(kAutoCompleteButtons)}, this)),
      translator_(new TTranslator(*this))
{
    setObjectName(QStringLiteral("fmAutoComplete"));
    setFixedSize(247, 232);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    grid_->SetRowReader(std::move(pairs));
    grid_->RecordKeys = true;
    grid_->Delegate().ClipboardMenu = false;
    grid_->Model().OnUnrepresentableText = [](const QString &character) {
        ShowError(QApplication::activeWindow(), Translate(kAbbreviationCodePage).arg(character));
    };
    navigator_->setObjectName(QStringLiteral("DBNavigator1"));
    navigator_->setFixedHeight(24);
    navigator_->ConfirmDelete = [this] { return ConfirmDelete(); };
    for (size_t i = 0; i < std::size(kAutoCompleteButtons); ++i)
        translator_->Hint(navigator_->Button(kAutoCompleteButtons[i]), kButtonHints[i]);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(grid_, 1);
    layout->addWidget(navigator_);
    translator_->Bind(this, "Автозамена", [this](const QString &t) { setWindowTitle(t); });
}

TfmAutoComplete::~TfmAutoComplete() = default;

void TfmAutoComplete::showEvent(QShowEvent *event)
{
    // The whole frame is centred in the area that panels leave free. With no primary screen the
    // dialog stays where Qt puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

void TfmAutoComplete::keyPressEvent(QKeyEvent *event)
{
    // Enter belongs to the grid's cell editor, not to a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Escape still gets to QDialog, whose reject() ends in done() as well.
    QDialog::keyPressEvent(event);
}

bool TfmAutoComplete::ConfirmDelete()
{
    QMessageBox box(QMessageBox::Question, QString(), Translate(kDeleteRecordQuestion), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("DeleteQuestion"));
    QPushButton *yes = box.addButton(Translate("Да"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(Translate("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // For buttons added with a text and a role, exec() returns an opaque value, so the answer is
    // read from the clicked button.
    return box.clickedButton() == yes;
}

void TfmAutoComplete::done(int result)
{
    // The cell's text has to reach the field before CheckBrowseMode, or the pair would be checked
    // without it. The dialog closes only if Guard returns true.
    const bool left = platform::TAppEvents::Guard([this] {
        grid_->CommitEditor();
        TDataSet *ds = source_.DataSet();
        if (ds && ds->Active())
            ds->CheckBrowseMode();
    });
    if (left)
        QDialog::done(result);
}

void ShowAutoComplete(platform::TDataSource &dsAutoComplete, platform::TRowReader pairs, QWidget *parent)
{
    TfmAutoComplete dialog(dsAutoComplete, std::move(pairs), parent);
    dialog.exec();
}

void BindAutoCompleteTable(TDataSet &taAutoComlete, std::function<void()> flushBuffers)
{
    // The old handler lives on inside the new one. Each call wraps what it finds, so binding the
    // same table twice would flush twice after a post.
    TDataSet::TDataSetErrorEvent previousError = std::move(taAutoComlete.OnPostError);
    taAutoComlete.OnPostError = [previousError](TDataSet &ds, platform::EDatabaseError &error,
                                                platform::TDataAction &action) {
        const auto *engine = dynamic_cast<const tabula::ETabulaEngineError *>(&error);
        // The first entry of the engine's error list alone decides; a duplicate key further down
        // goes to the previous handler.
        if (engine && engine->ErrorCount() > 0 && engine->ErrorEntry(0).Code == tabula::err::DuplicateKey) {
            QWidget *over = QApplication::activeModalWidget();
            if (!over)
                over = QApplication::activeWindow();
            ShowError(over, Translate(kDuplicateAbbreviation));
            action = platform::daAbort;
            return;
        }
        if (previousError)
            previousError(ds, error, action);
    };

    // Builds the replacement for one event around its old handler. If the old handler throws, the
    // flush is not reached.
    auto chain = [flushBuffers](TDataSet::TDataSetNotifyEvent previous) {
        return [previous = std::move(previous), flushBuffers](TDataSet &ds) {
            if (previous)
                previous(ds);
            if (flushBuffers)
                flushBuffers();
        };
    };
    // The argument takes the old handler out before the assignment stores the new one in the same
    // member.
    taAutoComlete.AfterPost = chain(std::move(taAutoComlete.AfterPost));
    taAutoComlete.AfterDelete = chain(std::move(taAutoComlete.AfterDelete));
}
