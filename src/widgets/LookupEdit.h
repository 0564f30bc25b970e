#pragma once
// The search box: a line edit over one text field of a data source that
// finds the record while its beginning is typed, and offers the records in a
// drop-down list.
//
// Typing rules (each change of the text while the list is closed and the box
// is not read-only):
//  - a change made by Backspace, or by a key typed over a selection the user
//    made, is not searched; a key typed over the rest this box completed is
//    searched like any other, so the word shown always begins with the text;
//  - empty text goes to the first record;
//  - otherwise the dataset leaves edit state first; the current record stays
//    when its text already begins with the typed text (letter case ignored),
//    else the first record in the dataset's order that begins with it is
//    located; with none, the record that was current stays current and the
//    text stays as typed. Any error in this step (a failing post included)
//    ends it silently, as if nothing were found;
//  - when a record was found or kept, the box shows its whole text with the
//    part after the typed text selected.

#include "dataaccess/DataSource.h"
#include "widgets/DBGrid.h"

#include <QLineEdit>
#include <QPointer>

#include <string>

class QListView;

namespace platform {

class TLookupEdit : public QLineEdit {
    Q_OBJECT
public:
    TLookupEdit(TDataSource &source, std::string fieldName, QWidget *parent = nullptr);
    ~TLookupEdit() override;

    void SetRowReader(TRowReader reader);
    int DropDownCount = 15;
    // The keyboard layout wanted while the box has the focus.
    int Tag = 0;

    bool DroppedDown() const;
    void DropDown();
    void CloseUp(bool accept);
    // The list shown by DropDown (for tests and styling).
    QListView *List() const { return list_; }

signals:
    void entered();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void TextEdited(const QString &text);
    TField *Field() const;
    // True while the text and selection are still the ones the last
    // completion left.
    bool ShowsOwnCompletion() const;

    TDataSource &source_;
    std::string fieldName_;
    TDBGridModel *model_;
    QListView *list_;
    bool skipNextChange_ = false;
    QString completedText_;
    int completedStart_ = -1;
};

} // namespace platform
