/*
 * Shows a dataset as a table whose selected row follows the dataset's current record, and edits
 * that record in place. Changes of state, position or content reach the model through its link and
 * end in Sync, which recounts the rows, drops cached text and emits currentRowChanged; the grid
 * answers in FollowDataSet. The other way round, a cell the user picks goes through currentChanged
 * to SetRecNo, and typed text goes from the delegate's editor through setData into the field. Only
 * the current row is read from the live fields, the others come from the row reader.
 */
#include "widgets/DBGrid.h"

#include "widgets/AppEvents.h"
#include "widgets/TableText.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace platform {

namespace {
constexpr int kMaxCachedCells = 4096;
const QColor kCurrentRowColor(0, 255, 255);
// Titles are looked up without a context of their own.
constexpr const char *kTitleContext = "TDBGrid";

bool Editing(const TDataSet *ds) { return ds && (ds->State() == dsEdit || ds->State() == dsInsert); }
} // namespace

// The model's view of the data source: every change of state, position or
// window re-syncs the model; a field change repaints the current row.
class TDBGridModel::TLink : public TDataLink {
public:
    explicit TLink(TDBGridModel &model) : model_(model) {}

protected:
    void ActiveChanged() override { model_.Sync(); }
    void EditingChanged() override { model_.Sync(); }
    void DataSetChanged() override { model_.Sync(); }
    void DataSetScrolled(int) override { model_.Sync(); }
    void LayoutChanged() override { model_.Sync(); }
    void RecordChanged(TField *field) override
    {
        const int row = model_.CurrentRow();
        if (row < 0 || row >= model_.rowCount())
            return;
        // A null field means the whole record may have changed, so each column is repainted;
        // otherwise only the columns bound to that field are.
        for (int column = 0; column < model_.columnCount(); ++column) {
            if (field && model_.Field(column) != field)
                continue;
            const QModelIndex i = model_.index(row, column);
            emit model_.dataChanged(i, i);
        }
    }
    // The grid answers this signal with CommitEditor, so text still sitting in an open cell editor
    // gets into the field when the link asks for it.
    void UpdateData() override { emit model_.updateDataRequested(); }

private:
    TDBGridModel &model_;
};

TDBGridModel::TDBGridModel(TDataSource &source, std::vector<TDBGridColumn> columns, QObject *parent)
    : QAbstractTableModel(parent), source_(source), columns_(std::move(columns)), link_(std::make_unique<TLink>(*this))
{
    link_->SetDataSource(&source_);
    Sync();
}

TDBGridModel::TDBGridModel(TDataSource &source, std::string fieldName, QObject *parent)
    : TDBGridModel(source, std::vector<TDBGridColumn>{{std::move(fieldName)}}, parent)
{}

TDBGridModel::~TDBGridModel()
{
    // Set before the link is detached, so that any notification the detaching causes returns at
    // the top of Sync instead of emitting signals from a model being destroyed.
    destroying_ = true;
    link_->SetDataSource(nullptr);
}

void TDBGridModel::SetRowReader(TRowReader reader)
{
    // Sync also empties the cache, which may hold text from the previous reader.
    reader_ = std::move(reader);
    Sync();
}

TField *TDBGridModel::Field(int column) const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || column < 0 || column >= int(columns_.size()))
        return nullptr;
    return ds->FindField(columns_[size_t(column)].FieldName);
}

bool TDBGridModel::EditCurrent() { return link_->Edit(); }

// Reads rows_ and state_, so Sync must set both first. The row being inserted has no record number
// and sits last: with 5 records, rows_ is 6 and the result is 5. In the other states record 3
// gives row 2, and a record number past the count is held to the last row.
int TDBGridModel::ComputeCurrentRow() const
{
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active())
        return -1;
    const int records = rows_ - (state_ == dsInsert ? 1 : 0);
    if (state_ == dsInsert)
        return records;
    if (ds->IsEmpty())
        return -1;
    const int recNo = ds->RecNo();
    if (recNo < 1)
        return -1;
    return std::min(recNo, records) - 1;
}

void TDBGridModel::Sync()
{
    if (destroying_)
        return;
    TDataSet *ds = DataSet();
    const TDataSetState state = ds && ds->Active() ? ds->State() : dsInactive;
    int rows = 0;
    if (state != dsInactive) {
        try {
            rows = std::max(0, ds->RecordCount());
        } catch (...) {
            rows = 0; // the grid shows nothing rather than fail a repaint
        }
        if (state == dsInsert)
            ++rows;
    }
    // Cached text is keyed by row number, and after a change the same number may stand for another
    // record.
    cache_.clear();
    const int oldCurrent = currentRow_;
    // A new row count needs a full reset, which makes views drop their current index and
    // selection. With the count unchanged a repaint is enough, and the view keeps its place.
    if (rows != rows_) {
        beginResetModel();
        rows_ = rows;
        state_ = state;
        currentRow_ = ComputeCurrentRow();
        endResetModel();
    } else {
        state_ = state;
        currentRow_ = ComputeCurrentRow();
        if (rows_ > 0) {
            emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
            // Only the two rows whose indicator changed: a range spanning a
            // jump across a million words makes the header visit every row.
            for (int row : {oldCurrent, currentRow_})
                if (row >= 0 && row < rows_)
                    emit headerDataChanged(Qt::Vertical, row, row);
        }
    }
    // Sent even when the row is the same: the grid relies on it to restore the selection after a
    // reset and to close the cell editor once the dataset has left its edit state.
    emit currentRowChanged(currentRow_);
}

void TDBGridModel::Retranslate()
{
    if (columnCount() > 0)
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int TDBGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

int TDBGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QString TDBGridModel::CellText(int row, int column) const
{
    TField *field = Field(column);
    if (!field)
        return {};
    // Taken from the field itself, so changes not yet posted show at once. This row is never
    // cached.
    if (row == currentRow_) {
        try {
            return FromTableText(field->AsString());
        } catch (...) {
            return {};
        }
    }
    if (!reader_)
        return {};
    // Numbers the cells row by row: with 3 columns, row 2 column 1 gets key 7. The widening to 64
    // bits comes before the multiplication, so large row counts do not overflow.
    const int64_t key = int64_t(row) * int64_t(columns_.size()) + column;
    if (auto it = cache_.find(key); it != cache_.end())
        return it->second;
    QString text;
    try {
        text = FromTableText(reader_(row, *field));
    } catch (...) {
        // A row that cannot be read paints empty; the next sync tries again.
    }
    // A full cache is emptied as a whole rather than entry by entry; the visible cells fill it
    // again as they are painted. Text left empty by a failed read is cached too.
    if (cache_.size() >= kMaxCachedCells)
        cache_.clear();
    cache_.emplace(key, text);
    return text;
}

QVariant TDBGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return CellText(index.row(), index.column());
    return {};
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= int(columns_.size()) || !columns_[size_t(section)].Title)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return QCoreApplication::translate(kTitleContext, columns_[size_t(section)].Title);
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
    if (role != Qt::DisplayRole)
        return {};
    // Only the current row carries a mark in the vertical header; the others get an empty string
    // in place of the row number Qt would show by default.
    if (section != currentRow_)
        return QString();
    switch (state_) {
    case dsEdit:
        return QStringLiteral("I");
    case dsInsert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    TField *field = Field(index.column());
    if (!readOnly_ && field && !field->ReadOnly())
        f |= Qt::ItemIsEditable;
    return f;
}

// Accepts text for the current row only. An exception inside Guard leaves written false, so the
// caller is told that nothing was stored.
bool TDBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() != currentRow_ || readOnly_)
        return false;
    bool written = false;
    TAppEvents::Guard([&] {
        TField *field = Field(index.column());
        if (!field)
            return;
        // Convert first: refused text must not start an edit.
        QString bad;
        std::optional<std::string> bytes = TryToTableText(value.toString(), kDictionaryCodePage, &bad);
        if (!bytes) {
            if (OnUnrepresentableText) {
                OnUnrepresentableText(bad);
                return;
            }
            ToTableText(value.toString()); // raises with the message
        }
        // Needed before the field is written, since the dataset may still be browsing. If it
        // refuses to enter edit state, the text is dropped and the result is false.
        if (!EditCurrent())
            return;
        // The field keeps as many characters as it has room for.
        if (field->Size() > 0 && bytes->size() > size_t(field->Size()))
            bytes->resize(size_t(field->Size()));
        // Text equal to the stored value is not written again, but the call still reports success.
        if (field->AsString() != *bytes)
            field->SetAsString(*bytes);
        written = true;
    });
    return written;
}

// ------------------------------------------------------------------ delegate

QWidget *TDBGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    // MaxLength holds only where the field gives no size of its own; a field of size 20 limits the
    // editor to 20 characters.
    int length = MaxLength;
    if (const auto *model = qobject_cast<const TDBGridModel *>(index.model()))
        if (TField *field = model->Field(index.column()); field && field->Size() > 0)
            length = field->Size();
    editor->setMaxLength(length);
    editor->setFrame(false);
    if (!ClipboardMenu)
        editor->setContextMenuPolicy(Qt::NoContextMenu);
    // Kept so that the grid can commit or close the open editor, which it reaches through
    // Editor().
    editor_ = editor;
    return editor;
}

void TDBGridDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto *grid = qobject_cast<const TDBGrid *>(option->widget);
    if (!grid || index.row() != grid->Model().CurrentRow())
        return;
    // The focused cell keeps the normal selection look, so it stands out within the coloured row.
    if (grid->hasFocus() && index == grid->currentIndex())
        return;
    option->backgroundBrush = kCurrentRowColor;
    // Without this the style would paint its selection highlight over the row colour, because the
    // current row is also the selected one.
    option->state &= ~QStyle::State_Selected;
}

// ---------------------------------------------------------------------- grid

TDBGrid::TDBGrid(TDataSource &source, const std::string &fieldName, QWidget *parent)
    : QTableView(parent), model_(new TDBGridModel(source, fieldName, this)), delegate_(new TDBGridDelegate(this))
{
    SetUp();
}

TDBGrid::TDBGrid(TDataSource &source, std::vector<TDBGridColumn> columns, QWidget *parent)
    : QTableView(parent), model_(new TDBGridModel(source, std::move(columns), this)),
      delegate_(new TDBGridDelegate(this))
{
    SetUp();
}

void TDBGrid::SetUp()
{
    setModel(model_);
    setItemDelegate(delegate_);
    const std::vector<TDBGridColumn> &columns = model_->Columns();
    const bool titled = std::any_of(columns.begin(), columns.end(), [](const TDBGridColumn &c) { return c.Title; });
    // With no titles at all the header has nothing to show, and the last column takes up the spare
    // width.
    if (!titled) {
        horizontalHeader()->hide();
        horizontalHeader()->setStretchLastSection(true);
    }
    for (int c = 0; c < int(columns.size()); ++c)
        if (columns[size_t(c)].Width > 0)
            setColumnWidth(c, columns[size_t(c)].Width);
    // Fixed row heights: the header never measures a million rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumWidth(12);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(AnyKeyPressed | EditKeyPressed | DoubleClicked);
    setWordWrap(false);
    // Tab leaves the grid for the next control.
    setTabKeyNavigation(false);
    setVerticalScrollMode(ScrollPerItem);
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::ToolTipBase));
    setPalette(p);
    connect(model_, &TDBGridModel::currentRowChanged, this, &TDBGrid::FollowDataSet);
    connect(model_, &TDBGridModel::updateDataRequested, this, &TDBGrid::CommitEditor);
    // The model has already synced in its constructor, before the signals were connected, so the
    // first position is fetched by hand.
    FollowDataSet(model_->CurrentRow());
}

// The model is a child object and outlives this destructor body; a signal from it after this point
// would call into a grid that is partly gone.
TDBGrid::~TDBGrid() { disconnect(model_, nullptr, this, nullptr); }

void TDBGrid::SetReadOnly(bool value)
{
    model_->SetReadOnly(value);
    // Taking the triggers away stops new edits only. An editor already open is closed below, and
    // its text is not committed.
    setEditTriggers(value ? NoEditTriggers : AnyKeyPressed | EditKeyPressed | DoubleClicked);
    if (value && state() == EditingState)
        if (QLineEdit *e = delegate_->Editor())
            closeEditor(e, QAbstractItemDelegate::RevertModelCache);
}

void TDBGrid::CommitEditor()
{
    if (state() != EditingState)
        return;
    // Writes the text through the delegate into setData and leaves the editor open.
    if (QLineEdit *e = delegate_->Editor())
        commitData(e);
}

// Moves the view to the dataset's row. While following_ is set, currentChanged does not send the
// move back to the dataset as if the user had made it.
void TDBGrid::FollowDataSet(int row)
{
    following_ = true;
    // Leaving edit state (post, cancel) ends the cell edit without writing it again.
    TDataSet *ds = model_->DataSet();
    if (state() == EditingState && (!ds || ds->State() == dsBrowse || ds->State() == dsInactive))
        if (QLineEdit *e = delegate_->Editor())
            closeEditor(e, QAbstractItemDelegate::NoHint);
    if (row < 0) {
        // Clears the current index along with the selection, so no cell looks current when there
        // is no record.
        selectionModel()->clear();
    } else {
        // Keeps the user's column when the row changes; after a reset there is no current index
        // and column 0 is used.
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex i = model_->index(row, column);
        if (i != currentIndex())
            selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        scrollTo(i);
    }
    following_ = false;
    viewport()->update();
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // The current-row colour follows the focused cell.
    viewport()->update();
    if (following_ || !current.isValid() || current.row() == model_->CurrentRow())
        return;
    TDataSet *ds = model_->DataSet();
    // The row being inserted is left out because it has no record number to move to.
    const int records = model_->rowCount() - (ds && ds->State() == dsInsert ? 1 : 0);
    // Rows count from 0 and records from 1, so picking row 2 asks for record 3.
    if (ds && current.row() < records)
        TAppEvents::Guard([&] { ds->SetRecNo(current.row() + 1); });
    // Puts the cell back on the row the model holds as current, which matters when the dataset
    // refused the move or raised.
    FollowDataSet(model_->CurrentRow());
}

bool TDBGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (!(editTriggers() & trigger) || ReadOnly() || !index.isValid() || index.row() != model_->CurrentRow())
        return QTableView::edit(index, trigger, event);
    bool editing = false;
    // The dataset enters edit state before the editor opens, so a refusal shows up before the user
    // has typed anything.
    TAppEvents::Guard([&] { editing = model_->EditCurrent(); });
    if (!editing)
        return false;
    // The index is built anew because entering edit state can sync and reset the model, which
    // makes the old index stale.
    return QTableView::edit(model_->index(model_->CurrentRow(), index.column()), trigger, event);
}

void TDBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Qt's delegate sends these two hints for Tab and Backtab. They move the focus to the
    // neighbouring control here, not to the next cell.
    const bool next = hint == QAbstractItemDelegate::EditNextItem;
    if (!next && hint != QAbstractItemDelegate::EditPreviousItem) {
        QTableView::closeEditor(editor, hint);
        return;
    }
    // The delegate has written the text into the field already; the record
    // stays current and in its edit or insert state.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    focusNextPrevChild(next);
}

// Returns true when the key is used up. The clipboard keys are swallowed without any action,
// whatever state the dataset is in.
bool TDBGrid::RecordKey(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste))
        return true;
    TDataSet *ds = model_->DataSet();
    if (!ds || !ds->Active() || event->modifiers() != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        // With nothing to cancel, Escape goes on to the base class.
        if (!Editing(ds))
            return false;
        TAppEvents::Guard([&] { ds->Cancel(); });
        return true;
    case Qt::Key_Insert:
        if (ReadOnly())
            return false;
        TAppEvents::Guard([&] { ds->Insert(); });
        return true;
    case Qt::Key_Down:
        // Down from the last record starts a new one, as in any data grid.
        if (ReadOnly() || ds->State() != dsBrowse || (!ds->IsEmpty() && model_->CurrentRow() != model_->rowCount() - 1))
            return false;
        // Reached only on the last row or in an empty dataset. Next must run first, since Eof is
        // what confirms that no record follows; if one does, the grid just moves to it.
        TAppEvents::Guard([&] {
            ds->Next();
            if (ds->Eof() && ds->CanModify())
                ds->Append();
        });
        return true;
    default:
        return false;
    }
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    if (RecordKeys && RecordKey(event)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::changeEvent(QEvent *event)
{
    // Titles are translated each time they are asked for, so a repaint of the header is enough.
    if (event->type() == QEvent::LanguageChange)
        model_->Retranslate();
    QTableView::changeEvent(event);
}

void TDBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // Coming back from another window or a popup does not count as entering the grid, matching the
    // reasons focusOutEvent ignores.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit entered();
}

void TDBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    // A window losing activation (a message box, a dialog) is not leaving the grid.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    QWidget *now = QApplication::focusWidget();
    // Focus that moves to a child, such as the cell editor, is still inside the grid and must not
    // cancel the insert.
    if (now && (now == this || isAncestorOf(now)))
        return;
    CancelOnExit();
}

void TDBGrid::CancelOnExit()
{
    TDataSet *ds = model_->DataSet();
    // Drops a new record nobody has typed into. One with changes stays in insert state, and so
    // does an edit of an existing record.
    if (ds && ds->Active() && ds->State() == dsInsert && !ds->Modified())
        TAppEvents::Guard([&] { ds->Cancel(); });
}

} // namespace platform
