#pragma once
// A description as an HTML fragment that any browser reads: paragraphs with
// their alignment, bullet and numbered lists, and runs of text with their
// font, size, weight, slant, underline and colours, all in standard CSS with
// at most one style attribute per element (Qt's own HTML export writes
// -qt- properties and, on list items, the attribute twice).

#include <QString>

class QTextDocument;

// The document's blocks, each a <p> or an <li> inside its <ul> or <ol>.
QString DescriptionHtml(const QTextDocument &doc);
// The style of the element that holds a description: the document's default
// font, and spaces kept as typed.
QString DescriptionHtmlBodyStyle(const QTextDocument &doc);
