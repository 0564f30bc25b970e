#pragma once
// The About box TfmAbout ("?" -> "О программе..."): the program's name and
// version, the contact lines, and "OK". Created anew for each showing, in the
// current interface language, and following a language switch while open.

#include <QDialog>
#include <QStringList>

class QLabel;

class QPlainTextEdit;
class QPushButton;

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget *parent = nullptr);

    QLabel *lbName() const { return lbName_; }
    QPlainTextEdit *meContacts() const { return meContacts_; }
    QPushButton *bOK() const { return bOK_; }
    // The translation file the box's dictionary was given at creation.
    const QString &DictFileName() const { return dictFileName_; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void RetranslateUi();
    void LayOut(const QStringList &lines);

    QLabel *lbName_;
    QPlainTextEdit *meContacts_;
    QPushButton *bOK_;
    QString dictFileName_;
};

// Shows a new About box modally over parent and releases it when it closes.
void ShowAbout(QWidget *parent);
