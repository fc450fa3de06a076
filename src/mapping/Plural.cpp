/*
 * Chooses Russian word forms by the last two digits of a count and builds the envelope phrases on
 * that choice.
 */
#include "mapping/Plural.h"

QString Plural(qint64 count, const QString& one, const QString& few, const QString& many)
{
    const qint64 n = count < 0 ? -count : count;
    const qint64 tens = n % 100;
    const qint64 units = n % 10;
    // Tested before the last digit: 112 leaves 12 and takes many, though its 2 alone would give
    // few.
    if (tens >= 11 && tens <= 14)
        return many;
    if (units == 1)
        return one;
    if (units >= 2 && units <= 4)
        return few;
    return many;
}

QString EnvelopeCount(qint64 count)
{
    return QStringLiteral("%1 %2").arg(count).arg(
        Plural(count, QStringLiteral("конверт"), QStringLiteral("конверта"), QStringLiteral("конвертов")));
}

QString OfEnvelopes(qint64 count)
{
    // After "из" a count takes the genitive: singular for 1, 21 …, plural for the rest.
    return QStringLiteral("%1 %2").arg(count).arg(
        Plural(count, QStringLiteral("конверта"), QStringLiteral("конвертов"), QStringLiteral("конвертов")));
}

QString SavedWord(qint64 count)
{
    // Few and many share one word, so only the singular differs.
    return Plural(count, QStringLiteral("сохранён"), QStringLiteral("сохранены"), QStringLiteral("сохранены"));
}
