#pragma once
// Enter and Esc belong to a small dialog, not to the control that has the
// focus: a line edit or a list would otherwise take them for itself.

#include <QObject>

#include <functional>

class QDialog;
class QKeyEvent;

class TDialogKeys : public QObject {
    Q_OBJECT
public:
    // Watches every control the dialog holds now; a press of Enter or Esc in
    // any of them goes to handle instead.
    TDialogKeys(QDialog &dialog, std::function<void(QKeyEvent *event)> handle);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(QKeyEvent *event)> handle_;
};
