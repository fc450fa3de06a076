/*
 * Words the envelope's fields for messages and groups the lines of multi-line captions, all
 * derived from the EnvelopeFields table. Field numbers are 1-based and table indexes 0-based, so
 * each lookup subtracts one after IsField has checked the range.
 */
#include "mapping/Envelope.h"

namespace {

// The second to fourth line of a caption, as a message calls it.
const std::array<QString, 3> LineWords{
    QStringLiteral("вторая"), QStringLiteral("третья"), QStringLiteral("четвёртая"),
};

bool IsField(int field)
{
    return field >= 1 && field <= FieldCount;
}

} // namespace

QString CaptionText(TCaption caption)
{
    switch (caption) {
    case TCaption::From: return QStringLiteral("От кого");
    case TCaption::FromWhere: return QStringLiteral("Откуда");
    case TCaption::FromPostcode: return QStringLiteral("Индекс отправления");
    case TCaption::To: return QStringLiteral("Кому");
    case TCaption::ToWhere: return QStringLiteral("Куда");
    case TCaption::ToPostcode: return QStringLiteral("Индекс места назначения");
    }
    return {};
}

QString FieldCaption(int field)
{
    if (!IsField(field))
        return QStringLiteral("поле %1").arg(field);
    const TEnvelopeField& f = EnvelopeFields[size_t(field - 1)];
    const QString caption = QStringLiteral("«%1»").arg(CaptionText(f.Caption));
    // The line is given only where the caption has several: field 5 becomes "«Кому», строка 1",
    // field 11 its bare caption.
    return CaptionLines(f.Caption) > 1 ? QStringLiteral("%1, строка %2").arg(caption).arg(f.Line) : caption;
}

QString FieldName(int field)
{
    if (!IsField(field))
        return QStringLiteral("поле %1").arg(field);
    const TEnvelopeField& f = EnvelopeFields[size_t(field - 1)];
    if (f.Line < 2 || f.Line - 2 >= int(LineWords.size()))
        return CaptionText(f.Caption);
    return QStringLiteral("%1, %2 строка").arg(CaptionText(f.Caption), LineWords[size_t(f.Line - 2)]);
}

const std::vector<std::vector<int>>& CaptionLineFields()
{
    static const std::vector<std::vector<int>> groups = [] {
        std::vector<std::vector<int>> made;
        for (int i = 0; i < FieldCount; ++i) {
            const TEnvelopeField& f = EnvelopeFields[size_t(i)];
            if (CaptionLines(f.Caption) < 2)
                continue;
            if (f.Line == 1)
                made.emplace_back();
            made.back().push_back(i + 1);
        }
        return made;
    }();
    return groups;
}
