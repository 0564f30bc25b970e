#include "widgets/DBGrid.h"

#include "widgets/AppEvents.h"
#include "widgets/TableText.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>

namespace platform {

namespace {
constexpr int kMaxCachedRows = 4096;
const QColor kCurrentRowColor(0, 255, 255);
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
        if (field && model_.Field() != field)
            return;
        const int row = model_.CurrentRow();
        if (row >= 0 && row < model_.rowCount()) {
            const QModelIndex i = model_.index(row, 0);
            emit model_.dataChanged(i, i);
        }
    }
    void UpdateData() override { emit model_.updateDataRequested(); }

private:
    TDBGridModel &model_;
};

TDBGridModel::TDBGridModel(TDataSource &source, std::string fieldName, QObject *parent)
    : QAbstractTableModel(parent), source_(source), fieldName_(std::move(fieldName)),
      link_(std::make_unique<TLink>(*this))
{
    link_->SetDataSource(&source_);
    Sync();
}

TDBGridModel::~TDBGridModel()
{
    destroying_ = true;
    link_->SetDataSource(nullptr);
}

void TDBGridModel::SetRowReader(TRowReader reader)
{
    reader_ = std::move(reader);
    Sync();
}

TField *TDBGridModel::Field() const
{
    TDataSet *ds = DataSet();
    return ds && ds->Active() ? ds->FindField(fieldName_) : nullptr;
}

bool TDBGridModel::EditCurrent() { return link_->Edit(); }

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
    cache_.clear();
    const int oldCurrent = currentRow_;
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
            emit dataChanged(index(0, 0), index(rows_ - 1, 0));
            // Only the two rows whose indicator changed: a range spanning a
            // jump across a million words makes the header visit every row.
            for (int row : {oldCurrent, currentRow_})
                if (row >= 0 && row < rows_)
                    emit headerDataChanged(Qt::Vertical, row, row);
        }
    }
    emit currentRowChanged(currentRow_);
}

int TDBGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : rows_; }

int TDBGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QString TDBGridModel::RowText(int row) const
{
    if (row == currentRow_) {
        if (TField *f = Field()) {
            try {
                return FromTableText(f->AsString());
            } catch (...) {
                return {};
            }
        }
        return {};
    }
    if (!reader_)
        return {};
    if (auto it = cache_.find(row); it != cache_.end())
        return it->second;
    QString text;
    try {
        text = FromTableText(reader_(row));
    } catch (...) {
        // A row that cannot be read paints empty; the next sync tries again.
    }
    if (cache_.size() >= kMaxCachedRows)
        cache_.clear();
    cache_.emplace(row, text);
    return text;
}

QVariant TDBGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return RowText(index.row());
    return {};
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Vertical || role != Qt::DisplayRole)
        return {};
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
    TField *field = Field();
    if (!readOnly_ && field && !field->ReadOnly())
        f |= Qt::ItemIsEditable;
    return f;
}

bool TDBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() != currentRow_ || readOnly_)
        return false;
    bool written = false;
    TAppEvents::Guard([&] {
        TField *field = Field();
        if (!field)
            return;
        // Convert first: refused text must not start an edit.
        const std::string bytes = ToTableText(value.toString());
        if (!EditCurrent())
            return;
        if (field->AsString() != bytes)
            field->SetAsString(bytes);
        written = true;
    });
    return written;
}

// ------------------------------------------------------------------ delegate

QWidget *TDBGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    int length = MaxLength;
    if (const auto *model = qobject_cast<const TDBGridModel *>(index.model()))
        if (TField *field = model->Field(); field && field->Size() > 0)
            length = field->Size();
    editor->setMaxLength(length);
    editor->setFrame(false);
    editor_ = editor;
    return editor;
}

void TDBGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    const auto *grid = qobject_cast<const TDBGrid *>(opt.widget);
    if (grid && index.row() == grid->Model().CurrentRow() && !(grid->hasFocus() && index == grid->currentIndex())) {
        painter->fillRect(opt.rect, kCurrentRowColor);
        opt.state &= ~QStyle::State_Selected;
    }
    QStyledItemDelegate::paint(painter, opt, index);
}

// ---------------------------------------------------------------------- grid

TDBGrid::TDBGrid(TDataSource &source, const std::string &fieldName, QWidget *parent)
    : QTableView(parent), model_(new TDBGridModel(source, fieldName, this)), delegate_(new TDBGridDelegate(this))
{
    setModel(model_);
    setItemDelegate(delegate_);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    // Fixed row heights: the header never measures a million rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumWidth(12);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(AnyKeyPressed | EditKeyPressed | DoubleClicked);
    setWordWrap(false);
    // One column: Tab leaves the grid for the next control.
    setTabKeyNavigation(false);
    setVerticalScrollMode(ScrollPerItem);
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::ToolTipBase));
    setPalette(p);
    connect(model_, &TDBGridModel::currentRowChanged, this, &TDBGrid::FollowDataSet);
    connect(model_, &TDBGridModel::updateDataRequested, this, &TDBGrid::CommitEditor);
    FollowDataSet(model_->CurrentRow());
}

TDBGrid::~TDBGrid() { disconnect(model_, nullptr, this, nullptr); }

void TDBGrid::SetReadOnly(bool value)
{
    model_->SetReadOnly(value);
    setEditTriggers(value ? NoEditTriggers : AnyKeyPressed | EditKeyPressed | DoubleClicked);
    if (value && state() == EditingState)
        if (QLineEdit *e = delegate_->Editor())
            closeEditor(e, QAbstractItemDelegate::RevertModelCache);
}

void TDBGrid::CommitEditor()
{
    if (state() != EditingState)
        return;
    if (QLineEdit *e = delegate_->Editor())
        commitData(e);
}

void TDBGrid::FollowDataSet(int row)
{
    following_ = true;
    // Leaving edit state (post, cancel) ends the cell edit without writing it again.
    TDataSet *ds = model_->DataSet();
    if (state() == EditingState && (!ds || ds->State() == dsBrowse || ds->State() == dsInactive))
        if (QLineEdit *e = delegate_->Editor())
            closeEditor(e, QAbstractItemDelegate::NoHint);
    if (row < 0) {
        selectionModel()->clear();
    } else {
        const QModelIndex i = model_->index(row, 0);
        if (i != currentIndex())
            selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        scrollTo(i);
    }
    following_ = false;
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (following_ || !current.isValid() || current.row() == model_->CurrentRow())
        return;
    TDataSet *ds = model_->DataSet();
    const int records = model_->rowCount() - (ds && ds->State() == dsInsert ? 1 : 0);
    if (ds && current.row() < records)
        TAppEvents::Guard([&] { ds->SetRecNo(current.row() + 1); });
    FollowDataSet(model_->CurrentRow());
}

bool TDBGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (!(editTriggers() & trigger) || ReadOnly() || !index.isValid() || index.row() != model_->CurrentRow())
        return QTableView::edit(index, trigger, event);
    bool editing = false;
    TAppEvents::Guard([&] { editing = model_->EditCurrent(); });
    if (!editing)
        return false;
    return QTableView::edit(model_->index(model_->CurrentRow(), 0), trigger, event);
}

void TDBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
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

void TDBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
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
    if (now && (now == this || isAncestorOf(now)))
        return;
    CancelOnExit();
}

void TDBGrid::CancelOnExit()
{
    TDataSet *ds = model_->DataSet();
    if (ds && ds->Active() && ds->State() == dsInsert && !ds->Modified())
        TAppEvents::Guard([&] { ds->Cancel(); });
}

} // namespace platform
