#pragma once
// The data-aware word grid: one text column over a dataset field, a record
// indicator in the row header, editing in place.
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
#include <QPointer>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <string>
#include <unordered_map>

class QLineEdit;

namespace platform {

// The field's stored text of the record at a 0-based position.
using TRowReader = std::function<std::string(int row)>;

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TDBGridModel(TDataSource &source, std::string fieldName, QObject *parent = nullptr);
    ~TDBGridModel() override;

    void SetRowReader(TRowReader reader);
    TDataSource &Source() const { return source_; }
    TDataSet *DataSet() const { return source_.DataSet(); }
    TField *Field() const;
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }

    // The row of the dataset's current record (a new record is shown after
    // the last one); -1 with nothing current.
    int CurrentRow() const { return currentRow_; }
    // Starts editing the current record when the data source allows it.
    bool EditCurrent();
    // Re-reads the count and the current row; drops the rows read so far.
    void Sync();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Writes the current row's field; refuses any other row, and text the
    // table's code page cannot hold (the error goes to the exception handler).
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

signals:
    void currentRowChanged(int row);
    // The dataset wants pending edits written into the fields.
    void updateDataRequested();

private:
    class TLink;
    QString RowText(int row) const;
    int ComputeCurrentRow() const;

    TDataSource &source_;
    std::string fieldName_;
    std::unique_ptr<TLink> link_;
    TRowReader reader_;
    bool readOnly_ = false;
    bool destroying_ = false;
    int rows_ = 0;
    int currentRow_ = -1;
    TDataSetState state_ = dsInactive;
    mutable std::unordered_map<int, QString> cache_;
};

// Paints the current-row rule and gives the cell editor its length limit.
class TDBGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QLineEdit *Editor() const { return editor_.data(); }
    int MaxLength = 50;

private:
    mutable QPointer<QLineEdit> editor_;
};

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    TDBGrid(TDataSource &source, const std::string &fieldName, QWidget *parent = nullptr);
    ~TDBGrid() override;

    TDBGridModel &Model() const { return *model_; }
    void SetRowReader(TRowReader reader) { model_->SetRowReader(std::move(reader)); }
    // The keyboard layout wanted while the grid has the focus.
    int Tag = 0;
    bool ReadOnly() const { return model_->ReadOnly(); }
    void SetReadOnly(bool value);
    // Writes an open cell editor's text into the field.
    void CommitEditor();

signals:
    void entered();

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    // Tab or Shift+Tab in the cell editor keeps the text typed and moves on to
    // the next or previous input area; it never opens another row's word.
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void FollowDataSet(int row);
    // A new record left untouched is dropped when the focus leaves the grid.
    void CancelOnExit();

    TDBGridModel *model_;
    TDBGridDelegate *delegate_;
    bool following_ = false;
};

} // namespace platform
