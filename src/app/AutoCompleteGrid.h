#pragma once
// The data-aware grid and navigator of the auto-replace dialog.
//
// The grid shows every pair of the table at once: its data link asks the
// dataset for a window of buffers as large as the table (a few more for the
// row being inserted), so each grid row is one buffer of that window and
// painting a row never moves the dataset. That suits a list of abbreviations;
// it would not suit the dictionary, whose grid reads rows by position instead.
// Making a row current moves the dataset there; leaving an edited row posts
// it, as the dataset does on every move.
//
// Every failure raised by what the user does in the grid or the navigator
// goes to the application's exception handler (silent aborts go nowhere).

#include <QAbstractTableModel>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/DataSource.h"

class QToolButton;

// Runs fn; an exception from it goes to the application's exception handler
// (a silent abort to nobody). Returns whether fn completed.
bool RunGuarded(const std::function<void()> &fn);

struct TGridColumn {
    std::string FieldName;
    const char *Title; // native text
    int Width;
};

class TAutoCompleteGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TAutoCompleteGridModel(platform::TDataSource &source, std::vector<TGridColumn> columns, QObject *parent = nullptr);
    ~TAutoCompleteGridModel() override;

    platform::TDataSet *DataSet() const { return source_.DataSet(); }
    platform::TField *Field(int column) const;
    const std::vector<TGridColumn> &Columns() const { return columns_; }
    // The row of the dataset's current record; -1 when the table is empty
    // and nothing is being inserted.
    int CurrentRow() const;
    // Makes the record of a row current (posting an edited one first).
    void MoveToRow(int row);
    // Puts the dataset into edit state when the data source allows it;
    // true when it is editing now.
    bool EditCurrent();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Writes the current row's field, cut to the field's size. Text that the
    // table's code page cannot hold is refused with a message.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // Column titles in the current language.
    void Retranslate();

signals:
    void currentRowChanged(int row);
    // The dataset is about to post or leave edit state: an open cell editor
    // must hand over its text now.
    void commitEditorRequested();

private:
    class TLink;
    friend class TLink;
    void Refresh(bool reset);

public:
    // Grows the dataset's window so that it holds every pair (browse state
    // only; outside any dataset operation).
    void EnsureWindow();

private:
    platform::TDataSource &source_;
    std::vector<TGridColumn> columns_;
    std::unique_ptr<TLink> link_;
    int rows_ = 0;
    bool windowCheckQueued_ = false;
};

// Paints the current-row rule (aqua, except the focused cell of a focused
// grid) and limits the cell editor to the field's size.
class TAutoCompleteGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
    QLineEdit *Editor() const { return editor_.data(); }

private:
    mutable QPointer<QLineEdit> editor_;
};

class TAutoCompleteGrid : public QTableView {
    Q_OBJECT
public:
    TAutoCompleteGrid(platform::TDataSource &source, std::vector<TGridColumn> columns, QWidget *parent = nullptr);

    TAutoCompleteGridModel &Model() const { return *model_; }
    TAutoCompleteGridDelegate &Delegate() const { return *delegate_; }
    // Hands an open cell editor's text to the field and closes the editor.
    void CommitEditor();
    using QTableView::edit;

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FollowDataSet(int row);

    TAutoCompleteGridModel *model_;
    TAutoCompleteGridDelegate *delegate_;
    bool following_ = false;
};

enum TAutoCompleteButton {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbAppend,
    nbBookmark,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbButtonCount
};

// The navigator: first, prior, next, last, append, bookmark, insert, delete,
// edit, post and cancel. Delete asks its own yes/no question first. The
// bookmark button remembers the current pair when pressed down and returns
// to it when released.
class TAutoCompleteNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TAutoCompleteNavigator(platform::TDataSource &source, QWidget *parent = nullptr);
    ~TAutoCompleteNavigator() override;

    QToolButton *Button(TAutoCompleteButton b) const { return buttons_.at(static_cast<size_t>(b)); }
    void BtnClick(TAutoCompleteButton b);
    // Called before every button's action (the grid hands over its editor).
    std::function<void()> BeforeAction;

protected:
    void changeEvent(QEvent *event) override;

private:
    class TLink;
    void UpdateButtons();
    void Retranslate();
    bool ConfirmDelete();

    platform::TDataSource &source_;
    std::unique_ptr<TLink> link_;
    std::array<QToolButton *, nbButtonCount> buttons_{};
    platform::TBookmark bookmark_;
};
