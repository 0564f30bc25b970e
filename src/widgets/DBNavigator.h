#pragma once
// The data-aware navigator: a row of buttons that move the dataset of a data
// source. Move back and move forward jump by PageSize records. The bookmark
// button remembers the current record when pressed down and returns to it
// when released.

#include "dataaccess/DataSource.h"

#include <QWidget>

#include <array>
#include <memory>

class QToolButton;

namespace platform {

enum TNavigateButton { nbFirst, nbPrevJump, nbPrior, nbNext, nbNextJump, nbLast, nbBookmark, nbCount };

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(TDataSource &source, QWidget *parent = nullptr);
    ~TDBNavigator() override;

    int PageSize = 50;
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
