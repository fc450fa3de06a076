#pragma once

#include <QString>

// Russian number agreement: the form of a word that goes with a count.
// one: 1, 21, 101 …; few: 2–4, 22–24 …; many: 0, 5–20, 25–30, 111 …
QString Plural(qint64 count, const QString& one, const QString& few, const QString& many);

// "1 конверт", "3 конверта", "25 конвертов".
QString EnvelopeCount(qint64 count);
// The genitive after "из": "из 1 конверта", "из 21 конверта", "из 3 конвертов".
QString OfEnvelopes(qint64 count);
// "сохранён" for 1, 21 …, "сохранены" otherwise.
QString SavedWord(qint64 count);
