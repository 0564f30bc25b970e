#include "app/AutoComplete.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "app/Messages.h"
#include "app/Translation.h"
#include "errors/EngineError.h"
#include "dataaccess/DataSet.h"
#include "dataaccess/DataSource.h"
#include "widgets/MessageBox.h"

using platform::TDataSet;

TfmAutoComplete::TfmAutoComplete(platform::TDataSource &dsAutoComplete, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      source_(dsAutoComplete),
      grid_(new TAutoCompleteGrid(dsAutoComplete, {{"ACShort", "Кратко", 61}, {"ACLong", "Полно", 152}}, this)),
      navigator_(new TAutoCompleteNavigator(dsAutoComplete, this))
{
    setObjectName(QStringLiteral("fmAutoComplete"));
    setFixedSize(247, 232);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    navigator_->setObjectName(QStringLiteral("DBNavigator1"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(grid_, 1);
    layout->addWidget(navigator_);
    // A button takes no focus, so a cell being typed into is still open when
    // one is pressed: hand its text over before the button acts.
    navigator_->BeforeAction = [this] {
        grid_->CommitEditor();
        grid_->Model().EnsureWindow();
    };
    RetranslateUi();
}

TfmAutoComplete::~TfmAutoComplete() = default;

void TfmAutoComplete::RetranslateUi() { setWindowTitle(tr("Автозамена")); }

void TfmAutoComplete::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        RetranslateUi();
    QDialog::changeEvent(event);
}

void TfmAutoComplete::showEvent(QShowEvent *event)
{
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
    QDialog::keyPressEvent(event);
}

void TfmAutoComplete::done(int result)
{
    const bool left = RunGuarded([this] {
        grid_->CommitEditor();
        TDataSet *ds = source_.DataSet();
        if (ds && ds->Active())
            ds->CheckBrowseMode();
    });
    if (left)
        QDialog::done(result);
}

void ShowAutoComplete(platform::TDataSource &dsAutoComplete, QWidget *parent)
{
    TfmAutoComplete dialog(dsAutoComplete, parent);
    dialog.exec();
}

void BindAutoCompleteTable(TDataSet &taAutoComlete, std::function<void()> flushBuffers)
{
    TDataSet::TDataSetErrorEvent previousError = std::move(taAutoComlete.OnPostError);
    taAutoComlete.OnPostError = [previousError](TDataSet &ds, platform::EDatabaseError &error,
                                                platform::TDataAction &action) {
        const auto *engine = dynamic_cast<const tabula::ETabulaEngineError *>(&error);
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

    auto chain = [flushBuffers](TDataSet::TDataSetNotifyEvent previous) {
        return [previous = std::move(previous), flushBuffers](TDataSet &ds) {
            if (previous)
                previous(ds);
            if (flushBuffers)
                flushBuffers();
        };
    };
    taAutoComlete.AfterPost = chain(std::move(taAutoComlete.AfterPost));
    taAutoComlete.AfterDelete = chain(std::move(taAutoComlete.AfterDelete));
}
