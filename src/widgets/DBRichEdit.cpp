/*
 * Shows one field of the current record as a document and writes changes back when the dataset
 * asks for them. TLink turns dataset notifications into LoadFromField and SaveToField, while user
 * input passes through EnsureEditing before it may alter the text. Three flags keep the directions
 * apart: loading_ stops a load from counting as typing, saving_ stops a write from reloading the
 * document, and changed_ decides whether there is anything to write.
 */
#include "widgets/DBRichEdit.h"

#include "widgets/AppEvents.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextDocument>

namespace platform {

class TDBRichEdit::TLink : public TDataLink {
public:
    explicit TLink(TDBRichEdit &edit) : edit_(edit) {}

protected:
    void ActiveChanged() override { edit_.LoadFromField(); }
    // A change of edit state alone does not reload; a reload on entering edit state would be
    // needless and would reset changed_.
    void EditingChanged() override {}
    void RecordChanged(TField *field) override
    {
        // A null field means the whole record may have changed, so it reloads too.
        if (field && field != edit_.Field())
            return;
        // Writing the field can notify back here; reloading then would replace the document in the
        // middle of its own save.
        if (!edit_.saving_)
            edit_.LoadFromField();
    }
    void UpdateData() override { edit_.SaveToField(); }

private:
    TDBRichEdit &edit_;
};

TDBRichEdit::TDBRichEdit(QWidget *parent) : QTextEdit(parent), link_(std::make_unique<TLink>(*this))
{
    setAcceptRichText(true);
    // The selection stays visible while another control has the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
    // Formatting changes count as well as typing, but only in edit state and outside a load.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (!loading_ && link_->Editing())
            changed_ = true;
    });
}

TDBRichEdit::~TDBRichEdit() { link_->SetDataSource(nullptr); }

void TDBRichEdit::SetDataSource(TDataSource *source)
{
    link_->SetDataSource(source);
    LoadFromField();
}

void TDBRichEdit::SetDataField(std::string fieldName)
{
    fieldName_ = std::move(fieldName);
    LoadFromField();
}

TField *TDBRichEdit::Field() const
{
    TDataSet *ds = link_->DataSet();
    return ds && ds->Active() && !fieldName_.empty() ? ds->FindField(fieldName_) : nullptr;
}

void TDBRichEdit::SetCodec(TDocumentReader reader, TDocumentWriter writer)
{
    reader_ = std::move(reader);
    writer_ = std::move(writer);
    LoadFromField();
}

// Runs on every change of source, field, codec or record. With no field, a null value or no
// reader, the document ends up empty.
void TDBRichEdit::LoadFromField()
{
    loading_ = true;
    // Reloading the record being edited keeps the caret where it was.
    const int position = textCursor().position();
    const int anchor = textCursor().anchor();
    const int scroll = verticalScrollBar()->value();
    try {
        TField *field = Field();
        QByteArray bytes;
        if (field && !field->IsNull())
            bytes = QByteArray::fromStdString(field->AsString());
        // Clearing the document can lose the format chosen for typing, so it is kept and put back
        // when there is no stored text to supply one.
        QTextCharFormat typing = currentCharFormat();
        if (reader_ && !bytes.isEmpty())
            reader_(bytes, *document());
        else
            document()->clear();
        if (bytes.isEmpty())
            setCurrentCharFormat(typing);
    } catch (...) {
        // The flags must be reset before rethrowing: a loading_ left true would keep later typing
        // from ever being marked as changed.
        document()->clear();
        loading_ = false;
        changed_ = false;
        throw;
    }
    // characterCount includes the final paragraph mark, so a four-letter text counts 5 and its
    // last caret position is 4; an old caret at 10 is brought back to 4. Setting the anchor first
    // and then the position restores a selection with its direction.
    const int end = std::max(0, document()->characterCount() - 1);
    QTextCursor c(document());
    c.setPosition(std::min(anchor, end));
    c.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
    setTextCursor(c);
    verticalScrollBar()->setValue(scroll);
    document()->setModified(false);
    // A new record's description is written even when nothing was typed, so
    // leaving the record posts it (and asks for the missing word) instead of
    // dropping it unseen.
    TDataSet *ds = link_->DataSet();
    changed_ = ds && ds->State() == dsInsert && Field();
    loading_ = false;
}

// If the write throws, changed_ stays true, so the text still counts as unsaved and a later
// request tries again.
void TDBRichEdit::SaveToField()
{
    TField *field = Field();
    if (!changed_ || !field)
        return;
    saving_ = true;
    try {
        // Without a writer the formatting is dropped and plain UTF-8 text is stored.
        const QByteArray bytes = writer_ ? writer_(*document()) : document()->toPlainText().toUtf8();
        if (bytes.isEmpty()) {
            field->Clear();
        } else {
            // The stream is destroyed at the end of this block, while saving_ is still true, so
            // notifications from its closing are covered as well.
            std::unique_ptr<TStream> stream = field->DataSet()->CreateBlobStream(*field, bmWrite);
            stream->Write(bytes.constData(), bytes.size());
        }
    } catch (...) {
        saving_ = false;
        throw;
    }
    saving_ = false;
    changed_ = false;
}

bool TDBRichEdit::EnsureEditing()
{
    if (isReadOnly())
        return false;
    if (link_->Editing())
        return true;
    if (!Field())
        return false;
    // Stays false if Edit throws before the assignment, so the caller refuses the input.
    bool editing = false;
    TAppEvents::Guard([&] { editing = link_->Edit(); });
    return editing;
}

namespace {
// Tells keys that would alter the text from those that only move or command. The shortcuts come
// first because the modifier test below would reject Ctrl+V; Ctrl+C falls through to it and is not
// an edit. Arrow keys carry no text and Escape no printable character, so neither starts an edit.
bool IsEditingKey(QKeyEvent *e)
{
    if (e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Undo) ||
        e->matches(QKeySequence::Redo) || e->matches(QKeySequence::Delete) ||
        e->matches(QKeySequence::DeleteEndOfWord) || e->matches(QKeySequence::DeleteStartOfWord) ||
        e->matches(QKeySequence::DeleteEndOfLine) || e->matches(QKeySequence::InsertParagraphSeparator) ||
        e->matches(QKeySequence::InsertLineSeparator))
        return true;
    switch (e->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        return true;
    default:
        break;
    }
    if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString text = e->text();
    return !text.isEmpty() && text.at(0).isPrint();
}
} // namespace

void TDBRichEdit::keyPressEvent(QKeyEvent *event)
{
    if (!isReadOnly() && IsEditingKey(event) && !EnsureEditing()) {
        // The refused key is accepted so that it goes no further to the parent widgets.
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TDBRichEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // Only committed text needs edit state; a composition still in progress passes through.
    if (!isReadOnly() && !event->commitString().isEmpty() && !EnsureEditing()) {
        event->accept();
        return;
    }
    QTextEdit::inputMethodEvent(event);
}

void TDBRichEdit::insertFromMimeData(const QMimeData *source)
{
    // Qt's own paste and drop arrive here too. After Paste has called EnsureEditing, this second
    // call returns true at once.
    if (!EnsureEditing())
        return;
    QTextEdit::insertFromMimeData(source);
}

void TDBRichEdit::dropEvent(QDropEvent *event)
{
    if (!EnsureEditing()) {
        event->ignore();
        return;
    }
    QTextEdit::dropEvent(event);
}

void TDBRichEdit::Cut()
{
    // The selection is tested first, so a cut with nothing selected does not put the dataset into
    // edit state.
    if (textCursor().hasSelection() && EnsureEditing())
        cut();
}

void TDBRichEdit::Paste()
{
    if (EnsureEditing())
        paste();
}

void TDBRichEdit::focusInEvent(QFocusEvent *event)
{
    QTextEdit::focusInEvent(event);
    // Returning to the window or closing a popup menu is not entering the editor, so neither emits
    // the signal.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit entered();
}

void TDBRichEdit::contextMenuEvent(QContextMenuEvent *event)
{
    if (!popup_) {
        QTextEdit::contextMenuEvent(event);
        return;
    }
    popup_->exec(event->globalPos());
}

} // namespace platform
