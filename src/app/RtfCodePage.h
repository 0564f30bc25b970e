#pragma once

// Code pages of RTF text: which single- or double-byte code page a font's
// \fcharset selects, decoding \'xx runs in it, and the windows-1251 table the
// writer escapes Cyrillic with.

#include <QByteArrayView>
#include <QString>

#include <map>
#include <memory>

class QStringDecoder;

// The code page a font of the given \fcharset holds its \'xx bytes in, or -1
// when the charset names none (1 DEFAULT, 2 SYMBOL, unknown): then the
// document's \ansicpg applies.
int RtfCodePageOfCharset(int charset);

// windows-1251 byte of a character, or -1 when the code page has none.
int RtfWindows1251Byte(char16_t c);

// Decoders by code page number, opened on first use. A code page that Qt
// cannot open falls back to windows-1252, so that hostile \ansicpg values
// still give text; the cache is bounded so they cannot pile up converters.
class TRtfCodePages {
public:
    TRtfCodePages();
    ~TRtfCodePages();
    TRtfCodePages(const TRtfCodePages &) = delete;
    TRtfCodePages &operator=(const TRtfCodePages &) = delete;

    // The bytes as text in the code page; a double-byte character split off at
    // the end of the bytes decodes as U+FFFD rather than waiting for the rest.
    QString Decode(int codePage, QByteArrayView bytes);

private:
    QStringDecoder &DecoderFor(int codePage);

    std::map<int, std::unique_ptr<QStringDecoder>> decoders_;
    std::unique_ptr<QStringDecoder> fallback_;
};
