#pragma once
// The program's pictures, drawn in code so that every command shows one on
// any machine, whatever icon theme it has.

#include <QIcon>

namespace platform {

enum class TGlyph {
    Add,
    Edit,
    Save,
    Cancel,
    Delete,
    Cut,
    Copy,
    Paste,
    Bold,
    Italic,
    Underline,
    LeftAlign,
    CenterAlign,
    RightAlign,
    Marker,
    StayOnTop,
    AutoReplace,
    Russian,
    English,
    First,
    PrevJump,
    Prior,
    Next,
    NextJump,
    Last,
    Bookmark,
    Insert,
};

QIcon GlyphIcon(TGlyph glyph);

} // namespace platform
