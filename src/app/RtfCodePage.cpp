#include "app/RtfCodePage.h"

#include <QStringDecoder>

#include <array>

namespace {

// Enough for every code page the charset table names plus a document's own
// \ansicpg and a few \cpg; anything past it decodes as windows-1252.
constexpr std::size_t kMaxDecoders = 24;

std::unique_ptr<QStringDecoder> OpenDecoder(int codePage)
{
    const QByteArray names[] = {"windows-" + QByteArray::number(codePage), "cp" + QByteArray::number(codePage)};
    for (const QByteArray &name : names) {
        auto decoder = std::make_unique<QStringDecoder>(name.constData(), QStringConverter::Flag::Stateless);
        if (decoder->isValid())
            return decoder;
    }
    return nullptr;
}

} // namespace

int RtfCodePageOfCharset(int charset)
{
    switch (charset) {
    case 0:
        return 1252;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return -1;
    }
}

int RtfWindows1251Byte(char16_t c)
{
    if (c < 0x80)
        return c;
    // Built once from the decoder so the two directions cannot disagree.
    static const std::array<std::int16_t, 0x10000> table = [] {
        std::array<std::int16_t, 0x10000> t;
        t.fill(-1);
        QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
        for (int b = 0; b < 0x80; ++b)
            t[b] = static_cast<std::int16_t>(b);
        for (int b = 0x80; b < 0x100; ++b) {
            const char byte = static_cast<char>(b);
            const QString s = decoder.decode(QByteArrayView(&byte, 1));
            if (s.size() == 1 && s[0] != QChar::ReplacementCharacter && t[s[0].unicode()] < 0)
                t[s[0].unicode()] = static_cast<std::int16_t>(b);
        }
        return t;
    }();
    return table[c];
}

TRtfCodePages::TRtfCodePages()
    : fallback_(std::make_unique<QStringDecoder>("windows-1252", QStringConverter::Flag::Stateless))
{}

TRtfCodePages::~TRtfCodePages() = default;

QStringDecoder &TRtfCodePages::DecoderFor(int codePage)
{
    auto it = decoders_.find(codePage);
    if (it == decoders_.end()) {
        if (decoders_.size() >= kMaxDecoders)
            return *fallback_;
        it = decoders_.emplace(codePage, codePage > 0 ? OpenDecoder(codePage) : nullptr).first;
    }
    return it->second ? *it->second : *fallback_;
}

QString TRtfCodePages::Decode(int codePage, QByteArrayView bytes)
{
    QStringDecoder &decoder = DecoderFor(codePage);
    QString text = decoder.decode(bytes);
    // A run of \'xx ends here: a lead byte left over must not join the next run.
    decoder.resetState();
    return text;
}
