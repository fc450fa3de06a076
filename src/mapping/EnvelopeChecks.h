#pragma once

// The address checks of a job's envelopes: the texts each envelope gets, the
// rules of AddressChecks over them, and the widths the spreadsheet measures
// for the texts that must fit their boxes, asked in batches.

#include "excel/Channel.h"
#include "mapping/AddressChecks.h"
#include "mapping/FieldChoice.h"
#include "mapping/FieldColumns.h"
#include "mapping/LineLayout.h"

#include <QList>
#include <QString>
#include <array>
#include <vector>

class TExcel;

// The texts of an envelope's written fields, in the cells of the block.
std::vector<TEnvelopeText> EnvelopeTexts(const TEnvelopeFields& fields);

// Whether an envelope has no recipient: it fills a recipient field and
// every recipient field it fills is empty (a row past the end of the list).
// Such rows are told apart by the run and the checks, and not checked.
bool NoRecipient(const TEnvelopeFields& fields);

// An envelope's eleven fields as the run composes them: the sender's from
// senderRow, the recipient's from row of the active sheet (the address
// workbook's). A field with the template's own text is not read.
TEnvelopeFields ReadEnvelope(TExcel& excel, const std::array<TFieldColumns, FieldCount>& fields,
                             const std::array<TFieldChoice, FieldCount>& choices, int senderRow, int row);

// The envelope's line fields of fields first..last as they print, wrapped
// and closed up as chosen; long lines are measured in the template's boxes.
void ArrangeEnvelope(TExcel& excel, const QString& patternPath, TEnvelopeFields& fields, const TLineOptions& options,
                     int first = 1, int last = FieldCount);

// Measures how the texts of the envelopes fit the template's boxes (one
// request for all), filling their Scales and Shrinks.
void MeasureFits(TExcel& excel, const QString& patternPath, const std::vector<TEnvelopeFields*>& envelopes);

// Collects the remarks of a run: the sender once, then each recipient row.
// Rows whose fields are all empty (no recipient) are told apart by the run
// and not checked here.
class TEnvelopeChecks
{
public:
    TEnvelopeChecks(TExcel& excel, QString patternPath) : excel_(excel), patternPath_(std::move(patternPath)) {}

    void Sender(qint64 row, const TEnvelopeFields& fields);
    void Recipient(qint64 row, const TEnvelopeFields& fields);
    // Measures what is still pending; the remarks in the order of the rows,
    // the sender's first.
    QList<TRemark> Finish();

    // Envelopes measured in one request.
    static constexpr size_t Batch = 256;

private:
    void Measure();

    TExcel& excel_;
    QString patternPath_;
    struct TPending
    {
        qint64 Row;
        bool Sender;
        TEnvelopeFields Fields;
    };
    std::vector<TPending> pending_;
    QList<TRemark> senderRemarks_;
    QList<TRemark> remarks_;
};
