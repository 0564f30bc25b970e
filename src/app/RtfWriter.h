#pragma once

// Writes a word's description as the RTF a rich-edit control writes, so that
// the dictionaries carried over and those opened elsewhere keep their
// formatting:
//
//   {\rtf1\ansi\ansicpg1251\deff0\deflang1049
//   {\fonttbl{\f0\fnil\fcharset204 Arial;}...{\fN\fnil\fcharset2 Symbol;}}
//   {\colortbl ;\red255\green0\blue0;...}
//   \viewkind4\uc1
//   \pard[bullet][\qc|\qr|\qj] runs \par        one per paragraph
//   }
//   bullet  {\pntext\fN\'B7\tab}{\*\pn\pnlvlblt\pnfN\pnindent0{\pntxtb\'B7}}\fi-360\li720
//   runs    \fN \fsN(half-points) \b \i \ul \ulnone \cfN, changed only where they change
//   text    ASCII as is, \\ \{ \} escaped, \'xx for windows-1251, \uN? for the rest,
//           \tab, \line
//
// Every font is written with \fcharset204, the charset whose code page the
// \'xx escapes are in.

#include <QByteArray>

class QTextDocument;

class TRtfWriter {
public:
    // An empty document gives empty bytes: the description is stored as NULL.
    static QByteArray Write(const QTextDocument &doc);
};
