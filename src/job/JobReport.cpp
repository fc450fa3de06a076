/*
 * Turns a job's result into the Russian sentence that reports its end. FinalStatus picks the done,
 * stopped or not-run wording, then appends the number of checks and the remarks; DoneText has
 * RowRanges shorten the list of empty rows.
 */
#include "job/JobReport.h"

#include "mapping/Plural.h"

#include <QDir>
#include <QLocale>
#include <QStringList>

namespace {

// "5", "5–7" or "3, 5–7": the rows as runs of consecutive numbers.
QString RowRanges(const QList<qint64>& rows)
{
    QStringList parts;
    // Each pass takes one run, i to k: 3, 5, 6, 7 gives "3, 5–7". A repeated or smaller number
    // starts a new run, so only ascending rows fold fully.
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype k = i;
        while (k + 1 < rows.size() && rows[k + 1] == rows[k] + 1)
            ++k;
        parts << (k == i ? QString::number(rows[i]) : QStringLiteral("%1–%2").arg(rows[i]).arg(rows[k]));
        i = k + 1;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString StoppedText(qint64 saved, qint64 total)
{
    return QStringLiteral("Остановлено: %1 из %2 %3").arg(saved).arg(OfEnvelopes(total), SavedWord(saved));
}

// Seconds get one decimal and the Russian comma: 1500 ms reads "1,5".
QString DoneText(qint64 total, const QString& outPath, qint64 milliseconds, const QList<qint64>& emptyRows)
{
    // One pass, so a "%" in the path is left as it is.
    QString text = QStringLiteral("Готово: %1 — %2, %3 с")
                       .arg(EnvelopeCount(total), QDir::toNativeSeparators(outPath),
                            QLocale(QLocale::Russian).toString(milliseconds / 1000.0, 'f', 1));
    if (!emptyRows.isEmpty())
        text += QStringLiteral(", из них без получателя: %1 (строки %2)").arg(emptyRows.size()).arg(RowRanges(emptyRows));
    return text;
}

QString FinalStatus(const TJobResult& result, const QString& outPath)
{
    // Started matters only when Done() is false.
    QString status = result.Done()      ? DoneText(result.Total, outPath, result.Milliseconds, result.EmptyRows)
                     : result.Started ? StoppedText(result.Saved, result.Total)
                                      : QStringLiteral("Задание не выполнено");
    if (result.Done() && !result.Checks.isEmpty())
        status += QStringLiteral(", замечаний: %1").arg(result.Checks.size());
    // Remarks follow whichever status was chosen, even that of a job not run.
    return result.Remarks.isEmpty() ? status : status + QStringLiteral(". ") + result.Remarks.join(u' ');
}
