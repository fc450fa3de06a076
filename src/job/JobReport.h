#pragma once

#include "job/EnvelopeJob.h"

#include <QList>
#include <QString>

// What a run's end tells the user, made from its result: the window's final
// status and the batch run's report say the same.

// "Остановлено: k из N конвертов сохранены"
QString StoppedText(qint64 saved, qint64 total);

// "Готово: N конвертов — <output>, t с", with the recipient rows that gave
// empty envelopes.
QString DoneText(qint64 total, const QString& outPath, qint64 milliseconds, const QList<qint64>& emptyRows);

// The final status of a run: done or stopped (a failed run stops too).
QString FinalStatus(const TJobResult& result, const QString& outPath);
