#pragma once
// The data-aware navigator: a row of buttons that move and edit the dataset
// of a data source. Move back and move forward jump by PageSize records. The
// bookmark button remembers the current record when pressed down and returns
// to it when released. Which buttons show, and in which order, is given when
// the navigator is made.

#include "dataaccess/DataSource.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QToolButton;

namespace platform {

enum TNavigateButton {
    nbFirst,
    nbPrevJump,
    nbPrior,
    nbNext,
    nbNextJump,
    nbLast,
    nbBookmark,
    nbAppend,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbCount
};

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    // First, move back, prior, next, move forward, last and bookmark.
    explicit TDBNavigator(TDataSource &source, QWidget *parent = nullptr);
    TDBNavigator(TDataSource &source, const std::vector<TNavigateButton> &visibleButtons, QWidget *parent = nullptr);
    ~TDBNavigator() override;

    int PageSize = 50;
    // Asked before a delete; the record is deleted only when it answers true.
    // Unset, the delete goes ahead at once.
    std::function<bool()> ConfirmDelete;
    // Every button exists; only the visible ones are laid out.
    QToolButton *Button(TNavigateButton b) const { return buttons_.at(size_t(b)); }
    void SetHint(TNavigateButton b, const QString &hint);
    void BtnClick(TNavigateButton b);
    bool HasBookmark() const { return !bookmark_.empty(); }

private:
    class TLink;
    void UpdateButtons();

    TDataSource &source_;
    std::unique_ptr<TLink> link_;
    std::array<QToolButton *, nbCount> buttons_{};
    TBookmark bookmark_;
};

} // namespace platform
