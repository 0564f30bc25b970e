#include "widgets/DBNavigator.h"

#include "widgets/AppEvents.h"
#include "widgets/Glyphs.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace platform {

class TDBNavigator::TLink : public TDataLink {
public:
    explicit TLink(TDBNavigator &nav) : nav_(nav) {}

protected:
    void ActiveChanged() override { nav_.UpdateButtons(); }
    void EditingChanged() override { nav_.UpdateButtons(); }
    void DataSetChanged() override { nav_.UpdateButtons(); }
    void DataSetScrolled(int) override { nav_.UpdateButtons(); }

private:
    TDBNavigator &nav_;
};

TDBNavigator::TDBNavigator(TDataSource &source, QWidget *parent)
    : QWidget(parent), source_(source), link_(std::make_unique<TLink>(*this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    static constexpr TGlyph kGlyphs[nbCount] = {TGlyph::First,    TGlyph::PrevJump, TGlyph::Prior,   TGlyph::Next,
                                                TGlyph::NextJump, TGlyph::Last,     TGlyph::Bookmark};
    for (int b = 0; b < nbCount; ++b) {
        auto *button = new QToolButton(this);
        button->setIcon(GlyphIcon(kGlyphs[b]));
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (b == nbBookmark)
            button->setCheckable(true);
        row->addWidget(button);
        buttons_[size_t(b)] = button;
        connect(button, &QToolButton::clicked, this, [this, b] { BtnClick(TNavigateButton(b)); });
    }
    link_->SetDataSource(&source_);
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

void TDBNavigator::SetHint(TNavigateButton b, const QString &hint) { Button(b)->setToolTip(hint); }

void TDBNavigator::BtnClick(TNavigateButton b)
{
    TDataSet *ds = source_.DataSet();
    if (!ds || !ds->Active())
        return;
    TAppEvents::Guard([&] {
        switch (b) {
        case nbFirst:
            ds->First();
            break;
        case nbPrevJump:
            ds->MoveBy(-PageSize);
            break;
        case nbPrior:
            ds->Prior();
            break;
        case nbNext:
            ds->Next();
            break;
        case nbNextJump:
            ds->MoveBy(PageSize);
            break;
        case nbLast:
            ds->Last();
            break;
        case nbBookmark:
            if (bookmark_.empty()) {
                bookmark_ = ds->Bookmark();
            } else {
                TBookmark target;
                target.swap(bookmark_);
                if (ds->BookmarkValid(target))
                    ds->GotoBookmark(target);
            }
            break;
        case nbCount:
            break;
        }
    });
    UpdateButtons();
}

void TDBNavigator::UpdateButtons()
{
    TDataSet *ds = source_.DataSet();
    const bool active = ds && ds->Active();
    const bool browsing = active && !ds->IsEmpty();
    const bool upEnabled = browsing && !ds->Bof();
    const bool downEnabled = browsing && !ds->Eof();
    Button(nbFirst)->setEnabled(upEnabled);
    Button(nbPrevJump)->setEnabled(upEnabled);
    Button(nbPrior)->setEnabled(upEnabled);
    Button(nbNext)->setEnabled(downEnabled);
    Button(nbNextJump)->setEnabled(downEnabled);
    Button(nbLast)->setEnabled(downEnabled);
    Button(nbBookmark)->setEnabled(browsing);
    Button(nbBookmark)->setChecked(!bookmark_.empty());
}

} // namespace platform
