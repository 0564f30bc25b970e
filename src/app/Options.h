#pragma once
// The Options dialog: the keyboard layout of each input area and the
// dictionary's display name.

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QTabWidget;
class QWidget;
class TfmMain;
namespace platform {
class TFlatButton;
}

class TfmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfmOptions(TfmMain &main);

    QTabWidget *pcOptions;
    QWidget *tsLayouts;
    QWidget *tsDescription;
    QComboBox *cbSearchEdit;
    QComboBox *cbWordList;
    QComboBox *cbTranslateEdit;
    QLineEdit *edDictName;
    QFrame *paButtons;
    platform::TFlatButton *bOK;
    platform::TFlatButton *bCancel;

    void bOKClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    TfmMain &main_;
};
