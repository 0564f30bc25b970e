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

#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"

namespace platform {
class TDataSet;
class TDataSource;
} // namespace platform

class TTranslator;

// The navigator's buttons, in the order the dialog shows them.
inline constexpr platform::TNavigateButton kAutoCompleteButtons[] = {
    platform::nbFirst,  platform::nbPrior,    platform::nbNext,   platform::nbLast,
    platform::nbAppend, platform::nbBookmark, platform::nbInsert, platform::nbDelete,
    platform::nbEdit,   platform::nbPost,     platform::nbCancel,
};

class TfmAutoComplete : public QDialog {
    Q_OBJECT
public:
    // pairs reads the pairs the grid shows by position, without moving the
    // table.
    TfmAutoComplete(platform::TDataSource &dsAutoComplete, platform::TRowReader pairs, QWidget *parent = nullptr);
    ~TfmAutoComplete() override;

    platform::TDBGrid *DBGrid1() const { return grid_; }
    platform::TDBNavigator *DBNavigator1() const { return navigator_; }

    // Closes only when the table could leave edit state.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The navigator's own question before a delete.
    bool ConfirmDelete();

    platform::TDataSource &source_;
    platform::TDBGrid *grid_;
    platform::TDBNavigator *navigator_;
    TTranslator *translator_;
};

// The auto-replace command acAutoComplete: a new dialog in the current
// language, shown modally, released when it closes.
void ShowAutoComplete(platform::TDataSource &dsAutoComplete, platform::TRowReader pairs, QWidget *parent);

// Gives taAutoComlete its handlers, once, after creating the table component:
// - OnPostError: a duplicate abbreviation (engine error 9729) shows
//   "Такое сокращение уже есть в автозамене" and ends the post silently, the
//   pair staying in edit or insert state; any other error passes on to the
//   handler that was assigned before, else to the caller of Post.
// - AfterPost and AfterDelete: flushBuffers (the table's FlushBuffers), so
//   that a saved pair survives a crash; handlers assigned before still run
//   first.
void BindAutoCompleteTable(platform::TDataSet &taAutoComlete, std::function<void()> flushBuffers);
