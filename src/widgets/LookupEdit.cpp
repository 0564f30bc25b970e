/*
 * A line edit that moves a dataset to the record beginning with the typed text and completes the
 * word, with a popup list as the second way to choose. Typing runs through keyPressEvent, which
 * decides whether the change may be searched, then QLineEdit's textEdited signal, then TextEdited,
 * which locates the record and selects the completed rest. The list runs through DropDown,
 * eventFilter and CloseUp, which moves the dataset only when a different row is accepted. Both
 * ways share the dataset's current record, and the remembered completion tells the box's own
 * selection from the user's.
 */
#include "widgets/LookupEdit.h"

#include "widgets/AppEvents.h"
#include "widgets/TableText.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListView>
#include <QScreen>
#include <QStyle>

namespace platform {

TLookupEdit::TLookupEdit(TDataSource &source, std::string fieldName, QWidget *parent)
    : QLineEdit(parent), source_(source), fieldName_(fieldName), model_(new TDBGridModel(source, fieldName, this)),
      list_(new QListView(this))
{
    list_->setWindowFlags(Qt::Popup);
    list_->setModel(model_);
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list takes the focus while open, so the keys that close it arrive there and are caught
    // by eventFilter.
    list_->installEventFilter(this);
    list_->hide();
    QAction *button = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
    connect(button, &QAction::triggered, this, [this] { DroppedDown() ? CloseUp(false) : DropDown(); });
    connect(list_, &QListView::clicked, this, [this] { CloseUp(true); });
    // textEdited is not emitted by setText, so the completion written in TextEdited does not start
    // another search.
    connect(this, &QLineEdit::textEdited, this, &TLookupEdit::TextEdited);
}

TLookupEdit::~TLookupEdit() = default;

void TLookupEdit::SetRowReader(TRowReader reader) { model_->SetRowReader(std::move(reader)); }

TField *TLookupEdit::Field() const
{
    TDataSet *ds = source_.DataSet();
    return ds && ds->Active() ? ds->FindField(fieldName_) : nullptr;
}

bool TLookupEdit::DroppedDown() const { return list_->isVisible(); }

void TLookupEdit::DropDown()
{
    if (DroppedDown() || !Field())
        return;
    // Must come first: the height and the current row below are taken from the model.
    model_->Sync();
    // An empty list has no row hint, so the font's height stands in. At least one row is shown: 40
    // records, 20-pixel rows, a limit of 15 and a frame of 1 give a height of 302.
    const int rowHeight =
        std::max(1, list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : fontMetrics().height() + 2);
    const int rows = std::clamp(model_->rowCount(), 1, DropDownCount);
    list_->resize(width(), rows * rowHeight + 2 * list_->frameWidth());
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // A list that would run past the bottom of the screen opens above the box instead.
        if (at.y() + list_->height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - list_->height());
    }
    list_->move(at);
    if (model_->CurrentRow() >= 0) {
        const QModelIndex i = model_->index(model_->CurrentRow(), 0);
        list_->setCurrentIndex(i);
        list_->scrollTo(i, QAbstractItemView::PositionAtTop);
    }
    list_->show();
    list_->setFocus(Qt::PopupFocusReason);
}

void TLookupEdit::CloseUp(bool accept)
{
    if (!DroppedDown())
        return;
    const QModelIndex chosen = list_->currentIndex();
    list_->hide();
    // The popup reason keeps focusInEvent from emitting entered() when the list closes.
    setFocus(Qt::PopupFocusReason);
    if (!accept || !chosen.isValid())
        return;
    TDataSet *ds = source_.DataSet();
    if (!ds || chosen.row() == model_->CurrentRow())
        return;
    // Record numbers start at 1 and rows at 0, so row 4 is record 5.
    TAppEvents::Guard([&] { ds->SetRecNo(chosen.row() + 1); });
    if (TField *field = Field()) {
        // When the field cannot be read, the box keeps its old text.
        try {
            setText(FromTableText(field->AsString()));
        } catch (...) {
        }
    }
}

bool TLookupEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            CloseUp(true);
            return true;
        case Qt::Key_Escape:
            CloseUp(false);
            return true;
        case Qt::Key_F4:
            CloseUp(true);
            return true;
        // Alt+Up accepts and closes; plain Up goes on to the list and moves its selection.
        case Qt::Key_Up:
            if (key->modifiers() & Qt::AltModifier) {
                CloseUp(true);
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

void TLookupEdit::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) || event->key() == Qt::Key_F4) {
        DropDown();
        return;
    }
    const bool typed = !event->text().isEmpty() && event->text().at(0).isPrint();
    // Must be set before the base call, which emits textEdited while handling the key, and cleared
    // after it so that a later change is judged afresh. With "apple" completed from "a", typing
    // "p" replaces the box's own selection and is searched; typed over a selection the user made,
    // it is not.
    skipNextChange_ = event->key() == Qt::Key_Backspace || (hasSelectedText() && typed && !ShowsOwnCompletion());
    QLineEdit::keyPressEvent(event);
    skipNextChange_ = false;
}

bool TLookupEdit::ShowsOwnCompletion() const
{
    // All of these must hold, since the user may have changed the text or the selection since; -1
    // means the last completion left nothing selected.
    return completedStart_ >= 0 && text() == completedText_ && selectionStart() == completedStart_ &&
           selectionEnd() == completedText_.size();
}

void TLookupEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit entered();
}

void TLookupEdit::TextEdited(const QString &text)
{
    if (skipNextChange_ || DroppedDown() || isReadOnly())
        return;
    TDataSet *ds = source_.DataSet();
    if (!ds || !ds->Active() || !Field())
        return;
    if (text.isEmpty()) {
        TAppEvents::Guard([&] { ds->First(); });
        return;
    }
    QString found;
    try {
        ds->CheckBrowseMode();
        TField *field = Field();
        QString current = ds->IsEmpty() ? QString() : FromTableText(field->AsString());
        if (ds->IsEmpty() || !current.startsWith(text, Qt::CaseInsensitive)) {
            // No record can begin with a character the table cannot hold.
            const std::optional<std::string> key = TryToTableText(text);
            // Taken before Locate, so that a failed search which moved the dataset can be undone.
            const TBookmark before = ds->Bookmark();
            bool located = false;
            if (key) {
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                try {
                    located = ds->Locate(fieldName_, TVariant(*key), loCaseInsensitivePartialKey);
                } catch (...) {
                    // Override cursors stack, so the wait cursor has to be removed on the error
                    // path too.
                    QGuiApplication::restoreOverrideCursor();
                    throw;
                }
                QGuiApplication::restoreOverrideCursor();
            }
            if (!located) {
                if (!before.empty() && ds->Bookmark() != before)
                    ds->GotoBookmark(before);
                return;
            }
            current = FromTableText(field->AsString());
        }
        found = current;
    } catch (...) {
        return;
    }
    setText(found);
    // Typed "ap" with "apple" found selects 3 characters from position 2, and completedStart_
    // becomes 2. When the whole word was typed nothing is selected and it becomes -1.
    setSelection(int(text.size()), int(found.size() - text.size()));
    completedText_ = found;
    completedStart_ = hasSelectedText() ? int(text.size()) : -1;
}

} // namespace platform
