#pragma once
// The delete confirmation. Unticking its box switches the question off for
// the rest of the run, whichever way the dialog is closed.

#include <QDialog>

class QCheckBox;
class QLabel;
class QFrame;
namespace platform {
class TFlatButton;
}

// Whether deleting a word asks first; true at every start, never stored.
extern bool ConfirmDelete;

class TfmConfirm : public QDialog {
    Q_OBJECT
public:
    enum TResult { mrNone = 0, mrYes = 6, mrNo = 7 };

    explicit TfmConfirm(QWidget *parent = nullptr);

    QFrame *Panel1;
    QLabel *lbMessage;
    QCheckBox *cbShow;
    platform::TFlatButton *bYes;
    platform::TFlatButton *bNo;

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
