/*
 * Shows a dataset's records in a table view and drives them from a strip of buttons. The model
 * listens through a data link, whose change notifications lead to Refresh, and widens the link's
 * window until the records fit, so a grid row is a position in that window. The dataset owns the
 * current row: FollowDataSet copies it into the view, and currentChanged sends the user's choice
 * back through MoveToRow. The navigator has its own link to the same source and calls the dataset
 * directly, inside RunGuarded.
 */
#include "app/AutoCompleteGrid.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include "app/Messages.h"
#include "app/Translation.h"
#include "os/CodePage.h"
#include "dataaccess/DataSet.h"
#include "widgets/AppEvents.h"
#include "widgets/MessageBox.h"

using platform::TDataSet;
using platform::TDataSource;
using platform::TField;

namespace {

// FromTable decodes with it and setData encodes with it. Both must use the same page, or a pair
// would change by being edited.
constexpr uint16_t kTableCodePage = 1251;
// Rows of the window beyond the table's records: room for the row being
// inserted, so that the last pair does not leave the window meanwhile.
constexpr int kSpareRows = 2;

// Bytes the code page cannot decode are shown as Latin-1, one character per byte, so the cell
// still shows something.
QString FromTable(const std::string &bytes)
{
    const tabula::TCodePageResult16 r = tabula::CodePageToUtf16(bytes, kTableCodePage);
    return r.Ok() ? QString::fromStdU16String(r.Text16) : QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// Null counts as not editing, so callers may pass the result of DataSet() unchecked.
bool Editing(const TDataSet *ds)
{
    return ds && (ds->State() == platform::dsEdit || ds->State() == platform::dsInsert);
}

} // namespace

bool RunGuarded(const std::function<void()> &fn) { return platform::TAppEvents::Guard(fn); }

// ------------------------------------------------------------------ model

class TAutoCompleteGridModel::TLink : public platform::TDataLink {
public:
    explicit TLink(TAutoCompleteGridModel &model) : model_(model) {}

protected:
    // True forces a model reset: after opening or a new layout the row count may be the same while
    // the fields behind the columns differ.
    void ActiveChanged() override { model_.Refresh(true); }
    void EditingChanged() override { model_.Refresh(false); }
    void DataSetChanged() override { model_.Refresh(false); }
    void DataSetScrolled(int) override { model_.Refresh(false); }
    void LayoutChanged() override { model_.Refresh(true); }
    void RecordChanged(TField *) override { model_.Refresh(false); }
    // The signal is connected directly to the grid's CommitEditor, so the text of an open cell has
    // been handed over by the time this call returns.
    void UpdateData() override { emit model_.commitEditorRequested(); }
    void CheckBrowseMode() override { emit model_.commitEditorRequested(); }

private:
    TAutoCompleteGridModel &model_;
};

TAutoCompleteGridModel::TAutoCompleteGridModel(TDataSource &source, std::vector<TGridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), source_(source), columns_(std::move(columns)), link_(std::make_unique<TLink>(*this))
{
    // Refresh reads link_, so the source is attached here in the body, when link_ already holds
    // the link and a notification may arrive.
    link_->SetDataSource(&source_);
    // Widening the window before the first Refresh lets that Refresh count the rows of the larger
    // window.
    RunGuarded([this] { EnsureWindow(); });
    Refresh(true);
}

TAutoCompleteGridModel::~TAutoCompleteGridModel()
{
    // The window the dataset keeps goes back to what the other controls ask;
    // the view being destroyed with this model must not hear of it.
    blockSignals(true);
    link_->SetDataSource(nullptr);
}

TField *TAutoCompleteGridModel::Field(int column) const
{
    // The field is looked up anew on each call, so no pointer is kept across a close or a change
    // of dataset.
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || column < 0 || column >= int(columns_.size()))
        return nullptr;
    return ds->FindField(columns_[size_t(column)].FieldName);
}

// -1 stands for an empty window. MoveToRow and FollowDataSet then do nothing, and no row gets a
// marker or the current row's colour.
int TAutoCompleteGridModel::CurrentRow() const { return link_->RecordCount() > 0 ? link_->ActiveRecord() : -1; }

void TAutoCompleteGridModel::MoveToRow(int row)
{
    const int current = CurrentRow();
    if (current < 0 || row < 0 || row == current)
        return;
    // Rows are window positions, so their difference is the distance to move: from row 5 to row 2
    // it is MoveBy(-3).
    link_->MoveBy(row - current);
}

bool TAutoCompleteGridModel::EditCurrent()
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return false;
    // Asked before IsEmpty, so that the first pair being inserted into an empty table can be
    // edited whatever IsEmpty says.
    if (Editing(ds))
        return true;
    if (ds->IsEmpty())
        return false;
    return link_->Edit();
}

void TAutoCompleteGridModel::EnsureWindow()
{
    // Cleared first, so that an early return below still lets Refresh queue another check.
    windowCheckQueued_ = false;
    TDataSet *ds = DataSet();
    // Outside browse state the check is dropped. A later Refresh queues a new one if the window is
    // still full.
    if (!ds || ds->State() != platform::dsBrowse || !link_->Active())
        return;
    const int wanted = ds->RecordCount() + kSpareRows;
    // The window grows but is not shrunk here: 10 records want 12 rows, and a window of 20 stays
    // as it is.
    if (wanted > link_->BufferCount())
        link_->SetBufferCount(wanted);
}

void TAutoCompleteGridModel::Refresh(bool reset)
{
    const int rows = link_->Active() ? link_->RecordCount() : 0;
    // No row insert or remove signals are sent, so going from 3 rows to 4 takes a reset too. A
    // reset makes the view forget its current cell, which currentRowChanged below brings back.
    if (reset || rows != rows_) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    } else if (rows_ > 0) {
        emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
    }
    // The record marker is drawn in the vertical header, which dataChanged does not repaint.
    if (rows_ > 0)
        emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    // Sent after the row count is settled, so that FollowDataSet finds the row in the model.
    emit currentRowChanged(CurrentRow());
    // A full window may be hiding pairs. It grows once the dataset has finished
    // what it is doing: resizing it from inside a notification would move the
    // buffers under the operation that sent it.
    if (link_->Active() && rows_ >= link_->BufferCount() && !windowCheckQueued_) {
        // One queued check serves a whole burst of notifications. With 8 records in a window of 8
        // the check asks for 10 rows; the next Refresh then sees 8 < 10 and queues nothing.
        windowCheckQueued_ = true;
        // With this as the context object, Qt drops the queued call if the model is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this] { RunGuarded([this] { EnsureWindow(); }); }, Qt::QueuedConnection);
    }
}

int TAutoCompleteGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

int TAutoCompleteGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TAutoCompleteGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_ || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    TField *field = Field(index.column());
    if (!field)
        return {};
    // A field reads from the link's active record, so that is pointed at the asked row for the
    // read. It must be put back before returning, because CurrentRow() is taken from the same
    // value.
    const int active = link_->ActiveRecord();
    link_->SetActiveRecord(index.row());
    QString text;
    // A field that cannot be read gives an empty cell, and the code goes on to restore the active
    // record instead of leaving it on the painted row.
    try {
        text = FromTable(field->AsString());
    } catch (const std::exception &) {
    }
    link_->SetActiveRecord(active);
    return text;
}

QVariant TAutoCompleteGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= int(columns_.size()))
            return {};
        switch (role) {
        case Qt::DisplayRole:
            // Translated at each request, so after a language switch Retranslate() only has to
            // announce that the headers changed.
            return Translate(columns_[size_t(section)].Title);
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        case Qt::FontRole: {
            QFont bold = QApplication::font();
            bold.setBold(true);
            return bold;
        }
        default:
            return {};
        }
    }
    // The record indicator: where the current record is and what it is doing.
    if (role != Qt::DisplayRole || section != CurrentRow())
        return {};
    const TDataSet *ds = DataSet();
    if (ds && ds->State() == platform::dsInsert)
        return QStringLiteral("*");
    if (ds && ds->State() == platform::dsEdit)
        return QStringLiteral("I");
    return QStringLiteral("\u25B6");
}

Qt::ItemFlags TAutoCompleteGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    const TDataSet *ds = DataSet();
    const TField *field = Field(index.column());
    // QAbstractTableModel makes no cell editable by itself. The flag is added only when both the
    // dataset and the field accept changes.
    if (ds && field && ds->CanModify() && !field->ReadOnly())
        f |= Qt::ItemIsEditable;
    return f;
}

bool TAutoCompleteGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The field writes to the current record, so a value meant for another row is refused rather
    // than stored in the wrong pair.
    if (role != Qt::EditRole || !index.isValid() || index.row() != CurrentRow())
        return false;
    TField *field = Field(index.column());
    if (!field)
        return false;
    // Set as the last step of the lambda, so it turns true only after the field has taken the
    // text.
    bool written = false;
    RunGuarded([&] {
        const QString text = value.toString();
        // The text is encoded before it is cut, as the cut below counts bytes. Code page 1251 has
        // one byte per character, so a field of size 3 keeps three whole characters.
        const tabula::TCodePageResult bytes = tabula::Utf16ToCodePage(text.toStdU16String(), kTableCodePage);
        if (!bytes.Ok()) {
            // The offset is used as an index of UTF-16 units. A character above U+FFFF takes two:
            // for U+1F600 after one letter, offset 1 gives mid(1, 2), which keeps the pair
            // together. An offset outside the text puts the whole text into the message.
            const qsizetype at = qsizetype(bytes.ErrorOffset);
            const QString bad =
                at >= 0 && at < text.size() ? text.mid(at, text.at(at).isHighSurrogate() ? 2 : 1) : text;
            ShowError(QApplication::activeWindow(), Translate(kAbbreviationCodePage).arg(bad));
            return;
        }
        // Entered only once the text is known to be encodable, so refused text does not by itself
        // put a pair into edit state.
        if (!EditCurrent())
            return;
        // The field keeps as many characters as it has room for.
        field->SetAsString(bytes.Text.substr(0, size_t(std::max(0, field->Size()))));
        written = true;
    });
    return written;
}

void TAutoCompleteGridModel::Retranslate() { emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1); }

// --------------------------------------------------------------- delegate

QWidget *TAutoCompleteGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                                 const QModelIndex &index) const
{
    QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
    // data() returns a string, for which Qt's default editor is a line edit. Any other editor is
    // passed on unchanged.
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        const auto *model = qobject_cast<const TAutoCompleteGridModel *>(index.model());
        // The limit counts characters, which matches the byte cut in setData because the table's
        // code page has one byte for each.
        if (const TField *field = model ? model->Field(index.column()) : nullptr)
            edit->setMaxLength(field->Size());
        // The line edit's own menu would offer cut, copy and paste.
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        // Remembered so that CommitEditor can reach the open editor when the dataset asks for its
        // text.
        editor_ = edit;
    }
    return w;
}

void TAutoCompleteGridDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto *model = qobject_cast<const TAutoCompleteGridModel *>(index.model());
    const auto *view = qobject_cast<const QAbstractItemView *>(option->widget);
    if (!model || index.row() != model->CurrentRow())
        return;
    // The focused cell keeps its normal look and so stands out in the coloured row. When the grid
    // has no focus, the whole row is coloured.
    const bool focusedCell = view && view->hasFocus() && view->currentIndex() == index;
    if (focusedCell)
        return;
    option->backgroundBrush = QColor(0, 255, 255);
    // With the selected state left on, the style would paint the highlight colour over the brush.
    option->state &= ~QStyle::State_Selected;
}

// ------------------------------------------------------------------- grid

TAutoCompleteGrid::TAutoCompleteGrid(TDataSource &source, std::vector<TGridColumn> columns, QWidget *parent)
    : QTableView(parent), model_(new TAutoCompleteGridModel(source, std::move(columns), this)),
      delegate_(new TAutoCompleteGridDelegate(this))
{
    setModel(model_);
    setItemDelegate(delegate_);
    // The delegate colours the current row itself, so Qt's selection is not needed to show it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    // Tab moves on to the next widget instead of the next cell.
    setTabKeyNavigation(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::ToolTipBase));
    setPalette(p);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumWidth(12);
    for (int c = 0; c < model_->columnCount(); ++c)
        setColumnWidth(c, model_->Columns()[size_t(c)].Width);
    connect(model_, &TAutoCompleteGridModel::currentRowChanged, this, &TAutoCompleteGrid::FollowDataSet);
    connect(model_, &TAutoCompleteGridModel::commitEditorRequested, this, &TAutoCompleteGrid::CommitEditor);
    // The model refreshed itself in its constructor, before these connections existed, so the
    // first current row has to be fetched by hand.
    FollowDataSet(model_->CurrentRow());
}

void TAutoCompleteGrid::CommitEditor()
{
    QLineEdit *editor = delegate_->Editor();
    // The pointer alone does not tell whether a cell is still being edited, so the view's state is
    // asked as well.
    if (!editor || state() != QAbstractItemView::EditingState)
        return;
    // Closing first keeps the commit from re-entering through the dataset's
    // own notifications.
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TAutoCompleteGrid::FollowDataSet(int row)
{
    if (row < 0)
        return;
    // setCurrentIndex calls currentChanged before it returns. The flag keeps the dataset's own
    // move from being sent back to it as a move by the user.
    following_ = true;
    // After a model reset there is no current cell, and the first column is taken; otherwise the
    // user stays in the same column.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    setCurrentIndex(model_->index(row, column));
    following_ = false;
    // The delegate colours the whole row, so all cells of the old and the new row need painting,
    // not just the two current ones.
    viewport()->update();
}

void TAutoCompleteGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (following_ || !current.isValid())
        return;
    // Moving between the cells of one pair does not concern the dataset; only a change of row
    // does.
    if (current.row() != model_->CurrentRow()) {
        RunGuarded([&] { model_->MoveToRow(current.row()); });
        // A move refused (an edited pair that cannot be posted) leaves the
        // grid on the pair the dataset still stands on.
        if (model_->CurrentRow() != current.row())
            FollowDataSet(model_->CurrentRow());
    }
    viewport()->update();
}

bool TAutoCompleteGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // Qt asks here on every click and key; only a trigger that opens an editor
    // may start editing the pair.
    if (trigger != QAbstractItemView::AllEditTriggers && !(editTriggers() & trigger))
        return QTableView::edit(index, trigger, event);
    // setData accepts the current row alone, so no editor is opened on another one.
    if (!index.isValid() || index.row() != model_->CurrentRow())
        return false;
    // The pair goes into edit state before the editor opens. If EditCurrent refuses or throws, the
    // variable stays false and no editor appears.
    bool editing = false;
    RunGuarded([&] { editing = model_->EditCurrent(); });
    return editing && QTableView::edit(index, trigger, event);
}

void TAutoCompleteGrid::keyPressEvent(QKeyEvent *event)
{
    TDataSet *ds = model_->DataSet();
    // Taken without acting on them: the base class would otherwise put the current cell's text on
    // the clipboard for Copy.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Paste)) {
        event->accept();
        return;
    }
    // With a modifier held, the keys below keep the meaning Qt gives them.
    if (ds && ds->Active() && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            // Escape is used up only while a pair is being edited; otherwise it is left to the
            // base class.
            if (Editing(ds)) {
                RunGuarded([&] { ds->Cancel(); });
                event->accept();
                return;
            }
            break;
        case Qt::Key_Insert:
            RunGuarded([&] { ds->Insert(); });
            event->accept();
            return;
        case Qt::Key_Down:
            // Down from the last pair starts a new one, as in any data grid.
            if (ds->State() == platform::dsBrowse &&
                (ds->IsEmpty() || model_->CurrentRow() == model_->rowCount() - 1)) {
                // The last row of the window need not be the last record, so Next() is tried first
                // and Append runs only if Eof() then holds. With five pairs and row 4 current,
                // Next() finds no sixth and a new pair is started. In a table that cannot be
                // modified nothing is added, but the key is still used up.
                RunGuarded([&] {
                    ds->Next();
                    if (ds->Eof() && ds->CanModify())
                        ds->Append();
                });
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QTableView::keyPressEvent(event);
}

void TAutoCompleteGrid::changeEvent(QEvent *event)
{
    // Qt sends this event to widgets and not to models, so the view passes it on.
    if (event->type() == QEvent::LanguageChange)
        model_->Retranslate();
    QTableView::changeEvent(event);
}

// -------------------------------------------------------------- navigator

namespace {

// The look of one button. The glyph is UTF-8 text, and the name becomes the widget's object name.
struct TButtonLook {
    const char *Glyph;
    const char *Hint; // native text
    const char *Name;
};

// Indexed by button number, so the rows must keep the order of TAutoCompleteButton. A row left out
// at the end would leave null pointers, which the array size does not report.
constexpr TButtonLook kButtons[nbButtonCount] = {
    {"|\u25C0", "На первую запись", "nbFirst"},
    {"\u25C0", "На предыдущую запись", "nbPrior"},
    {"\u25B6", "На следующую запись", "nbNext"},
    {"\u25B6|", "На последнюю запись", "nbLast"},
    {"+", "Добавить запись", "nbAppend"},
    {"\u2691", "Закладка", "nbBookmark"},
    {"\u2193+", "Вставить запись", "nbInsert"},
    {"\u2212", "Удалить запись", "nbDelete"},
    {"\u25B2", "Редактировать запись", "nbEdit"},
    {"\u2713", "Сохранить запись", "nbPost"},
    {"\u2717", "Отказаться от изменений", "nbCancel"},
};

} // namespace

// Listens for the changes that decide which buttons can be pressed: opening and closing, edit
// state, and the position in the table.
class TAutoCompleteNavigator::TLink : public platform::TDataLink {
public:
    explicit TLink(TAutoCompleteNavigator &nav) : nav_(nav) {}

protected:
    void ActiveChanged() override { nav_.UpdateButtons(); }
    void EditingChanged() override { nav_.UpdateButtons(); }
    void DataSetChanged() override { nav_.UpdateButtons(); }
    void DataSetScrolled(int) override { nav_.UpdateButtons(); }

private:
    TAutoCompleteNavigator &nav_;
};

TAutoCompleteNavigator::TAutoCompleteNavigator(TDataSource &source, QWidget *parent)
    : QWidget(parent), source_(source), link_(std::make_unique<TLink>(*this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int b = 0; b < nbButtonCount; ++b) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(kButtons[b].Name));
        button->setText(QString::fromUtf8(kButtons[b].Glyph));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A click leaves the focus in the grid, so the click itself does not close an open cell
        // editor.
        button->setFocusPolicy(Qt::NoFocus);
        if (b == nbBookmark)
            button->setCheckable(true);
        // A copy for each button, since the lambda runs long after b has moved on.
        const auto which = TAutoCompleteButton(b);
        connect(button, &QToolButton::clicked, this, [this, which] { BtnClick(which); });
        row->addWidget(button);
        buttons_[size_t(b)] = button;
    }
    setFixedHeight(24);
    Retranslate();
    // Attached once the buttons exist, because a notification calls UpdateButtons, which reads
    // them.
    link_->SetDataSource(&source_);
    UpdateButtons();
}

// The link refers back to this object, so it is detached before the members go.
TAutoCompleteNavigator::~TAutoCompleteNavigator() { link_->SetDataSource(nullptr); }

void TAutoCompleteNavigator::Retranslate()
{
    for (int b = 0; b < nbButtonCount; ++b)
        buttons_[size_t(b)]->setToolTip(Translate(kButtons[b].Hint));
}

void TAutoCompleteNavigator::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        Retranslate();
    QWidget::changeEvent(event);
}

void TAutoCompleteNavigator::UpdateButtons()
{
    TDataSet *ds = source_.DataSet();
    // The conditions below test this first, so ds is not touched when it is null.
    const bool active = link_->Active() && ds;
    const bool canModify = active && ds->CanModify();
    const bool editing = active && Editing(ds);
    const bool up = active && !ds->Bof();
    const bool down = active && !ds->Eof();
    Button(nbFirst)->setEnabled(up);
    Button(nbPrior)->setEnabled(up);
    Button(nbNext)->setEnabled(down);
    Button(nbLast)->setEnabled(down);
    Button(nbAppend)->setEnabled(canModify);
    Button(nbInsert)->setEnabled(canModify);
    // Bof and Eof together are taken to mean a table without records, where there is nothing to
    // delete.
    Button(nbDelete)->setEnabled(canModify && !(ds->Bof() && ds->Eof()));
    Button(nbEdit)->setEnabled(canModify && !editing);
    // Post and Cancel are enabled exactly when Edit is not, as long as the table can be modified.
    Button(nbPost)->setEnabled(canModify && editing);
    Button(nbCancel)->setEnabled(canModify && editing);
    Button(nbBookmark)->setEnabled(active);
    if (!active) {
        // A closed table drops the kept bookmark, so that it is not used on whatever is opened
        // next.
        bookmark_.clear();
        Button(nbBookmark)->setChecked(false);
    }
}

bool TAutoCompleteNavigator::ConfirmDelete()
{
    QMessageBox box(QMessageBox::Question, QString(), Translate(kDeleteRecordQuestion), QMessageBox::NoButton,
                    window());
    box.setObjectName(QStringLiteral("DeleteQuestion"));
    QPushButton *yes = box.addButton(Translate("Да"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(Translate("Нет"), QMessageBox::NoRole);
    // Enter deletes. Escape or closing the box counts as the second button and keeps the record.
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void TAutoCompleteNavigator::BtnClick(TAutoCompleteButton b)
{
    RunGuarded([&] {
        TDataSet *ds = source_.DataSet();
        if (!ds || !ds->Active())
            return;
        // Runs only for an open table and before the action; if it throws, the action is skipped.
        if (BeforeAction)
            BeforeAction();
        switch (b) {
        case nbFirst:
            ds->First();
            break;
        case nbPrior:
            ds->Prior();
            break;
        case nbNext:
            ds->Next();
            break;
        case nbLast:
            ds->Last();
            break;
        case nbAppend:
            ds->Append();
            break;
        case nbInsert:
            ds->Insert();
            break;
        case nbDelete:
            if (ConfirmDelete())
                ds->Delete();
            break;
        case nbEdit:
            ds->Edit();
            break;
        case nbPost:
            ds->Post();
            break;
        case nbCancel:
            ds->Cancel();
            break;
        case nbBookmark:
            // The button works as a toggle: the first press keeps the current place, the second
            // returns to it and forgets it.
            if (bookmark_.empty()) {
                bookmark_ = ds->Bookmark();
            } else {
                // Taken out before the jump, so the bookmark is gone even if GotoBookmark throws.
                // The clear() is there because a moved-from value is not promised to be empty, and
                // the button's state depends on that.
                const platform::TBookmark back = std::move(bookmark_);
                bookmark_.clear();
                // When the place no longer exists, the bookmark is simply forgotten and the
                // dataset stays where it is.
                if (ds->BookmarkValid(back))
                    ds->GotoBookmark(back);
            }
            break;
        // This is the number of buttons and not a button; naming it keeps the switch complete.
        case nbButtonCount:
            break;
        }
    });
    // A click flips a checkable button by itself, so its state is set again from bookmark_. This
    // stands outside the guarded part to run after a failed action too.
    Button(nbBookmark)->setChecked(!bookmark_.empty());
    UpdateButtons();
}
