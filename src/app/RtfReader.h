#pragma once

// Reads a word's description, stored as RTF, into a QTextDocument.
//
// What is read is the subset that rich-edit controls and word processors
// write for formatted text:
//
//   {\rtf1 \ansi \ansicpgN \deffN {\fonttbl ...} {\colortbl ...} body }
//   font table   {\fN \fcharsetN [\cpgN] name;} ...   (\'xx in a name: its own charset)
//   colour table ; \redN\greenN\blueN; ...             (an empty entry is "auto")
//   characters   \fN \fsN(half-points) \b \i \ul.. \ulnone \cfN \v \plain \uN \ucN \'xx
//   paragraphs   \par \pard \ql \qc \qr \qj \line \tab
//   bullets      {\pntext ..}{\*\pn \pnlvlblt ..}           (rich-edit controls)
//                {\listtext ..} \lsN \ilvlN with \listtable (word processors)
//   everything else: ignorable {\*\dest ..} and known non-text destinations are
//   skipped, unknown control words ignored, \binN data stepped over.
//
// Every count taken from the bytes is bounded (Limits): a damaged or hostile
// description gives as much of the document as could be read, never a crash,
// a hang or unbounded memory.

#include <QByteArray>
#include <QtGlobal>

class QTextDocument;

class TRtfReader {
public:
    struct TLimits {
        int MaxDepth = 128;            // nested groups; deeper content is skipped
        qsizetype MaxGroups = 1 << 20; // groups opened in all; reading stops past it
        qsizetype MaxChars = 4 << 20;  // characters put into the document
        qsizetype MaxBlocks = 1 << 16; // paragraphs put into the document
        int MaxFontNameLength = 256;   // longer font names are cut
        int MaxTableEntries = 4096;    // fonts, colours, lists, list levels, overrides
    };

    // Replaces the document's content with the RTF's. Returns true when the
    // bytes were complete RTF read within the limits (empty bytes are an empty
    // document); false when they were not RTF (then they are shown as
    // windows-1251 plain text, as the rich-edit control shows them), were cut
    // off or ran past a limit: the document then holds what could be read.
    // The document is left unmodified and with no undo history.
    static bool Read(const QByteArray &rtf, QTextDocument &doc);
    static bool Read(const QByteArray &rtf, QTextDocument &doc, const TLimits &limits);
};
