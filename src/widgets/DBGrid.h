#pragma once
// The data-aware grid: columns over dataset fields, a record indicator in the
// row header, editing in place.
//
// The model never walks the dataset to fill its rows. Its row count is the
// dataset's record count, and a row the view paints is read through a row
// reader by its position (0-based) in the dataset's order, typically from a
// second cursor positioned by ordinal; only the current row comes from the
// dataset itself, so what is being typed shows at once. A dictionary of a
// million words therefore opens and scrolls without reading a million rows.
//
// Clicking or scrolling to a row makes it the dataset's current record.

#include "dataaccess/DataSource.h"

#include <QAbstractTableModel>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

class QLineEdit;

namespace platform {

// The stored text of a field of the record at a 0-based position.
using TRowReader = std::function<std::string(int row, const TField &field)>;

struct TDBGridColumn {
    std::string FieldName;
    // Native text, translated when shown; a grid whose columns have no
    // titles shows no title row.
    const char *Title = nullptr;
    // In pixels; 0 leaves the width to the view.
    int Width = 0;
};

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TDBGridModel(TDataSource &source, std::vector<TDBGridColumn> columns, QObject *parent = nullptr);
    TDBGridModel(TDataSource &source, std::string fieldName, QObject *parent = nullptr);
    ~TDBGridModel() override;

    void SetRowReader(TRowReader reader);
    TDataSource &Source() const { return source_; }
    TDataSet *DataSet() const { return source_.DataSet(); }
    const std::vector<TDBGridColumn> &Columns() const { return columns_; }
    TField *Field(int column = 0) const;
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    // Called with the character instead of raising when typed text holds one
    // the table's code page cannot hold; unset, the refusal goes to the
    // application's exception handler.
    std::function<void(const QString &character)> OnUnrepresentableText;

    // The row of the dataset's current record (a new record is shown after
    // the last one); -1 with nothing current.
    int CurrentRow() const { return currentRow_; }
    // Starts editing the current record when the data source allows it.
    bool EditCurrent();
    // Re-reads the count and the current row; drops the rows read so far.
    void Sync();
    // Column titles in the current language.
    void Retranslate();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Writes the current row's field, cut to the field's size; refuses any
    // other row, and text the table's code page cannot hold.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

signals:
    void currentRowChanged(int row);
    // The dataset wants pending edits written into the fields.
    void updateDataRequested();

private:
    class TLink;
    QString CellText(int row, int column) const;
    int ComputeCurrentRow() const;

    TDataSource &source_;
    std::vector<TDBGridColumn> columns_;
    std::unique_ptr<TLink> link_;
    TRowReader reader_;
    bool readOnly_ = false;
    bool destroying_ = false;
    int rows_ = 0;
    int currentRow_ = -1;
    TDataSetState state_ = dsInactive;
    // By row and column (row * columns + column).
    mutable std::unordered_map<int64_t, QString> cache_;
};

// The current-row rule: every cell of the current row has the background
// aqua, except the focused cell of a focused grid; and the cell editor's
// length limit.
class TDBGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    QLineEdit *Editor() const { return editor_.data(); }
    int MaxLength = 50;
    // False: the cell editor offers no cut, copy and paste menu.
    bool ClipboardMenu = true;

private:
    mutable QPointer<QLineEdit> editor_;
};

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    // One column over the field, no title row, as wide as the grid.
    TDBGrid(TDataSource &source, const std::string &fieldName, QWidget *parent = nullptr);
    TDBGrid(TDataSource &source, std::vector<TDBGridColumn> columns, QWidget *parent = nullptr);
    ~TDBGrid() override;

    TDBGridModel &Model() const { return *model_; }
    TDBGridDelegate &Delegate() const { return *delegate_; }
    void SetRowReader(TRowReader reader) { model_->SetRowReader(std::move(reader)); }
    // The keyboard layout wanted while the grid has the focus.
    int Tag = 0;
    bool ReadOnly() const { return model_->ReadOnly(); }
    void SetReadOnly(bool value);
    // The keys of a grid that edits a table by itself: Insert inserts a
    // record, Down on the last row appends one, Esc cancels the edit; and,
    // while no cell is being edited, cut, copy and paste do nothing.
    bool RecordKeys = false;
    // Writes an open cell editor's text into the field.
    void CommitEditor();
    using QTableView::edit;

signals:
    void entered();

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    // Tab or Shift+Tab in the cell editor keeps the text typed and moves on to
    // the next or previous input area; it never opens another row's word.
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void SetUp();
    void FollowDataSet(int row);
    // A new record left untouched is dropped when the focus leaves the grid.
    void CancelOnExit();
    // Handles the keys of RecordKeys; true when the key was one of them.
    bool RecordKey(QKeyEvent *event);

    TDBGridModel *model_;
    TDBGridDelegate *delegate_;
    bool following_ = false;
};

} // namespace platform
