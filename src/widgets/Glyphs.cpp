/*
 * Paints each picture with vector calls instead of loading image files. GlyphIcon renders a glyph
 * at three sizes; for each, Render prepares a transparent pixmap and a painter scaled to a 16 by
 * 16 grid, and Draw chooses the strokes, with small helpers for letters, text lines, arrows and
 * pages. Pen and brush are not restored between steps, but each rendering starts with a new
 * painter, so nothing carries over from one picture to the next.
 */
#include "widgets/Glyphs.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace platform {

namespace {

const QColor kInk(40, 40, 40);
const QColor kBlue(52, 105, 165);
const QColor kGreen(30, 140, 50);
const QColor kRed(190, 30, 30);

// Draws on a 16 x 16 grid whatever the pixmap's size.
void Letter(QPainter &p, const QString &text, bool bold, bool italic, bool underline)
{
    QFont f(QStringLiteral("Serif"));
    // The size is in grid units, since the painter's scale applies to text too: 13 becomes 26
    // pixels in a 32-pixel pixmap.
    f.setPixelSize(13);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    p.setFont(f);
    p.setPen(kInk);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, text);
}

void Lines(QPainter &p, Qt::Alignment align)
{
    p.setPen(QPen(kInk, 1.4));
    // Long and short lines alternate between x = 2 and x = 14. A short one of 8 starts at 2 on the
    // left, at 2 + 4 / 2 = 4 when centred and at 14 - 8 = 6 on the right.
    const int lengths[] = {12, 8, 12, 8};
    for (int i = 0; i < 4; ++i) {
        const int y = 3 + i * 3;
        const int len = lengths[i];
        int x = 2;
        if (align == Qt::AlignHCenter)
            x = 2 + (12 - len) / 2;
        if (align == Qt::AlignRight)
            x = 14 - len;
        p.drawLine(QPointF(x, y + 0.5), QPointF(x + len, y + 0.5));
    }
}

// x is the left edge in both directions: the triangle is 4 units wide, and left decides on which
// side the tip lies.
void Triangle(QPainter &p, qreal x, bool left)
{
    QPainterPath path;
    if (left) {
        path.moveTo(x + 4, 3);
        path.lineTo(x, 8);
        path.lineTo(x + 4, 13);
    } else {
        path.moveTo(x, 3);
        path.lineTo(x + 4, 8);
        path.lineTo(x, 13);
    }
    path.closeSubpath();
    p.fillPath(path, kInk);
}

// The white fill hides what lies beneath, so of two overlapping pages the one drawn later appears
// in front.
void Page(QPainter &p, qreal x, qreal y)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(x, y, 8, 10));
    p.drawLine(QPointF(x + 2, y + 3), QPointF(x + 6, y + 3));
    p.drawLine(QPointF(x + 2, y + 5), QPointF(x + 6, y + 5));
    p.drawLine(QPointF(x + 2, y + 7), QPointF(x + 6, y + 7));
}

// There is no default branch: a value without a case leaves the pixmap transparent, so a new glyph
// needs its own case here.
void Draw(QPainter &p, TGlyph g)
{
    switch (g) {
    case TGlyph::Add:
        p.setPen(QPen(kGreen, 3));
        p.drawLine(QPointF(8, 2), QPointF(8, 14));
        p.drawLine(QPointF(2, 8), QPointF(14, 8));
        break;
    case TGlyph::Edit: {
        p.setPen(QPen(kInk, 1));
        QPainterPath pencil;
        pencil.moveTo(3, 13);
        pencil.lineTo(4, 10);
        pencil.lineTo(11, 3);
        pencil.lineTo(13, 5);
        pencil.lineTo(6, 12);
        pencil.closeSubpath();
        p.fillPath(pencil, QColor(230, 180, 60));
        p.drawPath(pencil);
        break;
    }
    case TGlyph::Save:
        p.setPen(QPen(kInk, 1));
        p.setBrush(kBlue);
        // Edges on half units let a pen of width 1 cover whole grid cells, which keeps the lines
        // sharp at 16 pixels.
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 2.5, 7, 4));
        p.drawRect(QRectF(5.5, 9.5, 5, 4));
        break;
    case TGlyph::Cancel:
        p.setPen(QPen(kRed, 2.5));
        p.drawLine(QPointF(3, 3), QPointF(13, 13));
        p.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case TGlyph::Delete:
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(4.5, 4.5, 7, 9));
        p.drawLine(QPointF(3, 3.5), QPointF(13, 3.5));
        p.drawLine(QPointF(6.5, 2), QPointF(9.5, 2));
        p.drawLine(QPointF(6.5, 6), QPointF(6.5, 12));
        p.drawLine(QPointF(9.5, 6), QPointF(9.5, 12));
        break;
    case TGlyph::Cut:
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(5, 12), 2, 2);
        p.drawEllipse(QPointF(11, 12), 2, 2);
        p.drawLine(QPointF(6, 10), QPointF(11, 2));
        p.drawLine(QPointF(10, 10), QPointF(5, 2));
        break;
    case TGlyph::Copy:
        Page(p, 2.5, 1.5);
        Page(p, 6.5, 4.5);
        break;
    case TGlyph::Paste:
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(200, 160, 90));
        p.drawRect(QRectF(2.5, 2.5, 9, 12));
        Page(p, 6.5, 5.5);
        break;
    case TGlyph::Bold:
        Letter(p, QStringLiteral("B"), true, false, false);
        break;
    case TGlyph::Italic:
        Letter(p, QStringLiteral("I"), false, true, false);
        break;
    case TGlyph::Underline:
        Letter(p, QStringLiteral("U"), false, false, true);
        break;
    case TGlyph::LeftAlign:
        Lines(p, Qt::AlignLeft);
        break;
    case TGlyph::CenterAlign:
        Lines(p, Qt::AlignHCenter);
        break;
    case TGlyph::RightAlign:
        Lines(p, Qt::AlignRight);
        break;
    case TGlyph::Marker:
        // Each round sets pen and brush again, because the dot is filled without an outline while
        // the line beside it needs a pen.
        for (int i = 0; i < 3; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawEllipse(QPointF(3.5, 4 + i * 4), 1.5, 1.5);
            p.setPen(QPen(kInk, 1.2));
            p.drawLine(QPointF(7, 4 + i * 4), QPointF(14, 4 + i * 4));
        }
        break;
    case TGlyph::StayOnTop:
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(220, 220, 220));
        p.drawRect(QRectF(1.5, 6.5, 9, 8));
        p.setBrush(kBlue);
        // Drawn after the grey window so that it covers the overlapping corner.
        p.drawRect(QRectF(5.5, 1.5, 9, 8));
        break;
    case TGlyph::AutoReplace:
        Letter(p, QStringLiteral("A"), true, false, false);
        p.setPen(QPen(kGreen, 1.5));
        p.drawLine(QPointF(10, 13), QPointF(15, 13));
        break;
    case TGlyph::Russian:
    case TGlyph::English: {
        const bool ru = g == TGlyph::Russian;
        // Both flags share the loop and the red last stripe: white, blue, red for one and red,
        // white, red for the other. The stripes are 3.5 high and start at 3, 6.5 and 10, so they
        // end at 13.5, the lower edge of the frame.
        const QColor stripes[3] = {ru ? QColor(Qt::white) : kRed, ru ? kBlue : QColor(Qt::white), kRed};
        for (int i = 0; i < 3; ++i)
            p.fillRect(QRectF(1, 3 + i * 3.5, 14, 3.5), stripes[i]);
        if (!ru)
            p.fillRect(QRectF(1, 3, 6, 5), kBlue);
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1, 3, 14, 10.5));
        break;
    }
    case TGlyph::First:
        p.fillRect(QRectF(4, 3, 1.5, 10), kInk);
        Triangle(p, 7, true);
        break;
    case TGlyph::PrevJump:
        // The arrows span 3 to 7 and 8 to 12, which leaves a gap of one unit between them.
        Triangle(p, 3, true);
        Triangle(p, 8, true);
        break;
    case TGlyph::Prior:
        Triangle(p, 6, true);
        break;
    case TGlyph::Next:
        Triangle(p, 6, false);
        break;
    case TGlyph::NextJump:
        Triangle(p, 4, false);
        Triangle(p, 9, false);
        break;
    case TGlyph::Last:
        Triangle(p, 4, false);
        p.fillRect(QRectF(10.5, 3, 1.5, 10), kInk);
        break;
    case TGlyph::Bookmark: {
        QPainterPath flag;
        flag.moveTo(4, 2);
        flag.lineTo(12, 2);
        flag.lineTo(12, 14);
        flag.lineTo(8, 10);
        flag.lineTo(4, 14);
        flag.closeSubpath();
        p.fillPath(flag, kBlue);
        break;
    }
    case TGlyph::Insert: {
        // A new row going in above the current one: a plus over a bar.
        p.setPen(QPen(kGreen, 2.5));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 9.5));
        p.drawLine(QPointF(4, 5.5), QPointF(12, 5.5));
        p.fillRect(QRectF(2, 12, 12, 2.5), kInk);
        break;
    }
    }
}

QPixmap Render(TGlyph g, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, so it is cleared before the painter opens on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // At size 24 the factor is 1.5, so grid point 8 lands on pixel 12.
    p.scale(size / 16.0, size / 16.0);
    Draw(p, g);
    return pixmap;
}

} // namespace

QIcon GlyphIcon(TGlyph glyph)
{
    QIcon icon;
    // QIcon picks the pixmap that best suits the size asked for.
    for (int size : {16, 24, 32})
        icon.addPixmap(Render(glyph, size));
    return icon;
}

} // namespace platform
