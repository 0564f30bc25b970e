#pragma once
// The auto-replace dialog TfmAutoComplete ("Сервис" -> "Автозамена") over the
// data source dsAutoComplete of the table taAutoComlete, and the table's
// handlers that go with it.
//
// The dialog cannot be closed while a pair is being edited that cannot be
// posted: closing it (OK, Esc, the frame) first leaves edit state, and a
// failed post keeps it open with the pair still in edit or insert state.

#include <QDialog>

#include <functional>

#include "app/AutoCompleteGrid.h"

namespace platform {
class TDataSet;
class TDataSource;
} // namespace platform

class TfmAutoComplete : public QDialog {
    Q_OBJECT
public:
    explicit TfmAutoComplete(platform::TDataSource &dsAutoComplete, QWidget *parent = nullptr);
    ~TfmAutoComplete() override;

    TAutoCompleteGrid *DBGrid1() const { return grid_; }
    TAutoCompleteNavigator *DBNavigator1() const { return navigator_; }

    // Closes only when the table could leave edit state.
    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void RetranslateUi();

    platform::TDataSource &source_;
    TAutoCompleteGrid *grid_;
    TAutoCompleteNavigator *navigator_;
};

// The auto-replace command acAutoComplete: a new dialog in the current
// language, shown modally, released when it closes.
void ShowAutoComplete(platform::TDataSource &dsAutoComplete, QWidget *parent);

// Gives taAutoComlete its handlers, once, after creating the table component:
// - OnPostError: a duplicate abbreviation (engine error 9729) shows
//   "Такое сокращение уже есть в автозамене" and ends the post silently, the
//   pair staying in edit or insert state; any other error passes on to the
//   handler that was assigned before, else to the caller of Post.
// - AfterPost and AfterDelete: flushBuffers (the table's FlushBuffers), so
//   that a saved pair survives a crash; handlers assigned before still run
//   first.
void BindAutoCompleteTable(platform::TDataSet &taAutoComlete, std::function<void()> flushBuffers);
