/*
 * Builds the description search panel into the main form and ties the search indexes to the
 * dictionary table. Typing runs edTextSearchChange, which asks the index and refills the list;
 * Enter, a click or an activation ends in ChooseResult, which moves the table to the word.
 * FollowDictionary wraps the table's event handlers, so that a change passes through in order: the
 * old word and description are noted, BeforeChange runs before the write, and WordSaved or
 * WordDeleted runs after it. The edited and deleted strings carry the old values between those
 * events. Without Tabula tables index_ stays null and the panel only shows an empty list.
 */
#include "app/DescriptionSearch.h"

#include "app/DescriptionIndex.h"
#include "app/Main.h"
#include "app/SearchSuggestions.h"
#include "app/TabulaTables.h"
#include "app/Translation.h"
#include "widgets/AppEvents.h"
#include "widgets/TableText.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

TDescriptionSearch::TDescriptionSearch(TfmMain &form) : QFrame(form.centralWidget()), form_(form)
{
    setObjectName(QStringLiteral("paTextSearch"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(2);
    edTextSearch = new QLineEdit(this);
    edTextSearch->setObjectName(QStringLiteral("edTextSearch"));
    edTextSearch->setClearButtonEnabled(true);
    form.trMain->Hint(edTextSearch, "Поле для поиска слов по их описаниям");
    form.trMain->Bind(edTextSearch, "Слова из описания",
                      [this](const QString &t) { edTextSearch->setPlaceholderText(t); });
    lbTextResults = new QListWidget(this);
    lbTextResults->setObjectName(QStringLiteral("lbTextResults"));
    lbTextResults->setMaximumHeight(96);
    lbTextResults->setStyleSheet(QStringLiteral("QListWidget { background: palette(tool-tip-base); }"));
    column->addWidget(edTextSearch);
    column->addWidget(lbTextResults);
    // Under the search box.
    if (auto *layout = qobject_cast<QVBoxLayout *>(form.centralWidget()->layout()))
        layout->insertWidget(layout->indexOf(form.paSearch) + 1, this);
    hide();

    acTextSearch = new QAction(form.alMain);
    acTextSearch->setObjectName(QStringLiteral("acTextSearch"));
    form.trMain->Caption(acTextSearch, "Поиск в описаниях");
    form.trMain->Hint(acTextSearch, "Найти слова по тексту их описаний");
    acTextSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    form.addAction(acTextSearch);
    form.miEditMenu->addSeparator();
    form.miEditMenu->addAction(acTextSearch);
    connect(acTextSearch, &QAction::triggered, this,
            [this] { platform::TAppEvents::Guard([this] { acTextSearchExecute(); }); });
    connect(edTextSearch, &QLineEdit::textChanged, this,
            [this] { platform::TAppEvents::Guard([this] { edTextSearchChange(); }); });
    connect(lbTextResults, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        const int row = lbTextResults->row(item);
        platform::TAppEvents::Guard([this, row] { ChooseResult(row); });
    });
    // A click and an activation can both arrive for one choice; the second just locates the same
    // word again.
    connect(lbTextResults, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = lbTextResults->row(item);
        platform::TAppEvents::Guard([this, row] { ChooseResult(row); });
    });
    // Both controls are watched so that Esc closes the panel from either; the other keys are
    // redirected only from the edit field.
    edTextSearch->installEventFilter(this);
    lbTextResults->installEventFilter(this);

    // The order matters: the handlers installed by FollowDictionary use index_ without a null
    // check, so it must exist and have been opened first, and the suggestions take a reference to
    // it.
    if (auto *tables = dynamic_cast<TTabulaTables *>(form.tables.get())) {
        index_ = std::make_unique<TDescriptionIndex>(tables->dbMain, tables->taDict);
        index_->Open(&form);
        FollowDictionary();
        suggestions_ = new TSearchSuggestions(*form.edSearch, form.taDict, *index_, this);
    }
}

// Defined here, where TDescriptionIndex is a complete type, as the unique_ptr in the header needs
// for its deletion.
TDescriptionSearch::~TDescriptionSearch() = default;

// Call this once per panel: each call wraps the handlers again, and a second one would report
// every change to the index twice.
void TDescriptionSearch::FollowDictionary()
{
    platform::TDataSet &taDict = form_.taDict;
    // The table may outlive the panel (the window deletes its controls first).
    auto chain = [self = QPointer<TDescriptionSearch>(this)](platform::TDataSet::TDataSetNotifyEvent &event, auto then,
                                                             bool after) {
        // The handler found in place is copied before it is replaced, and still runs once the
        // panel is gone. With after false the panel's step comes first; with after true it comes
        // second and is not reached when the earlier handler throws.
        auto previous = event;
        event = [self, previous, then, after](platform::TDataSet &ds) {
            if (!after && self)
                then(ds);
            if (previous)
                previous(ds);
            if (after && self)
                then(ds);
        };
    };
    // The word as the table holds it, before the edit renames it.
    chain(
        taDict.BeforeEdit,
        [this](platform::TDataSet &ds) {
            editedWord_ = ds.FieldByName("Word").AsString();
            editedDescription_ = ds.FieldByName("Description").AsString();
        },
        false);
    chain(
        taDict.BeforeInsert,
        [this](platform::TDataSet &) {
            // An edit that was cancelled leaves its word behind in these strings, so they are
            // emptied here; otherwise a new word would be reported as a rename of that one.
            editedWord_.clear();
            editedDescription_.clear();
        },
        false);
    chain(
        taDict.BeforePost, [this](platform::TDataSet &) { index_->BeforeChange(); }, false);
    // After the window's flush: the word is on the disk before its index
    // entries are, so a crash in between leaves an index that is stale.
    chain(
        taDict.AfterPost,
        [this](platform::TDataSet &) {
            index_->WordSaved(editedWord_, editedDescription_);
            editedWord_.clear();
            editedDescription_.clear();
            if (isVisible())
                edTextSearchChange();
        },
        true);
    // After the confirmation, which may abort the delete.
    chain(
        taDict.BeforeDelete,
        [this](platform::TDataSet &ds) {
            // The fields are read now because by AfterDelete the record they belong to is gone.
            deletedWord_ = ds.FieldByName("Word").AsString();
            deletedDescription_ = ds.FieldByName("Description").AsString();
            index_->BeforeChange();
        },
        true);
    chain(
        taDict.AfterDelete,
        [this](platform::TDataSet &) {
            index_->WordDeleted(deletedWord_, deletedDescription_);
            deletedWord_.clear();
            deletedDescription_.clear();
            if (isVisible())
                edTextSearchChange();
        },
        true);
}

void TDescriptionSearch::acTextSearchExecute()
{
    show();
    edTextSearch->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old query lets the next typed character replace it.
    edTextSearch->selectAll();
}

void TDescriptionSearch::edTextSearchChange()
{
    // Cleared before the index check, so results of an earlier query never stay beside a new text.
    lbTextResults->clear();
    if (!index_)
        return;
    const QStringList words = index_->Search(edTextSearch->text(), kMaxResults);
    lbTextResults->addItems(words);
    if (!words.isEmpty())
        lbTextResults->setCurrentRow(0);
}

void TDescriptionSearch::ChooseResult(int row)
{
    // item() gives null for a row outside the list, such as -1.
    QListWidgetItem *item = lbTextResults->item(row);
    if (!item)
        return;
    // The text is copied out before the table is touched: if CheckBrowseMode posts a pending edit,
    // the AfterPost handler refills the list and deletes this item.
    const std::optional<std::string> word = platform::TryToTableText(item->text());
    if (!word)
        return;
    form_.taDict.CheckBrowseMode();
    form_.taDict.Locate("Word", platform::TVariant(*word), platform::loNone);
}

void TDescriptionSearch::RefreshIndex()
{
    if (index_)
        index_->Refresh(&form_);
    if (isVisible())
        edTextSearchChange();
}

// Returning true ends the event here; everything not handled goes on to the control that was
// watched.
bool TDescriptionSearch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
        hide();
        // The focus must go somewhere visible, since the field or list that had it has just been
        // hidden.
        form_.edSearch->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // An event forwarded to the list passes through this filter again with watched set to the
    // list, so it skips this block and is not forwarded a second time. With an empty list the
    // field keeps its own keys.
    if (watched == edTextSearch && lbTextResults->count() > 0) {
        switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            // The list moves while the typing stays in the field.
            QCoreApplication::sendEvent(lbTextResults, event);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // currentRow is -1 when no row is selected; Enter then takes row 0, the best match.
            const int row = std::max(lbTextResults->currentRow(), 0);
            platform::TAppEvents::Guard([this, row] { ChooseResult(row); });
            return true;
        }
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
