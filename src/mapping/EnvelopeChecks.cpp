/*
 * Reads envelopes from the address sheet, lays out their lines and collects remarks on them in
 * batches. TEnvelopeChecks queues copies of the fields; Measure has MeasureFits fill in their
 * widths, then runs CheckFields on each. Finish has to be called at the end, or the envelopes
 * still queued give no remarks.
 */
#include "mapping/EnvelopeChecks.h"

#include "excel/Excels.h"
#include "mapping/FieldText.h"

#include <algorithm>

std::vector<TEnvelopeText> EnvelopeTexts(const TEnvelopeFields& fields)
{
    std::vector<TEnvelopeText> texts;
    // Empty texts of written fields are passed on too; only the fields left to the template are
    // skipped.
    for (int i = 0; i < FieldCount; ++i)
        if (fields.Written[i])
            texts.push_back({EnvelopeFields[i].Row, EnvelopeFields[i].Column, fields.Texts[i]});
    return texts;
}

bool NoRecipient(const TEnvelopeFields& fields)
{
    // Stays false when every recipient field keeps the template's text; such an envelope is not
    // taken for a row past the list's end.
    bool composed = false;
    for (int i = 0; i < FieldCount; ++i) {
        if (EnvelopeFields[size_t(i)].Part != TEnvelopePart::Recipient || !fields.Written[i])
            continue;
        // Not trimmed: a cell holding a single space still counts as a recipient.
        if (!fields.Texts[i].isEmpty())
            return false;
        composed = true;
    }
    return composed;
}

TEnvelopeFields ReadEnvelope(TExcel& excel, const std::array<TFieldColumns, FieldCount>& fields,
                             const std::array<TFieldChoice, FieldCount>& choices, int senderRow, int row)
{
    TEnvelopeFields envelope;
    for (int i = 0; i < FieldCount; ++i) {
        // An unwritten field keeps its empty text, so later steps must look at Written to tell it
        // from a field composed as empty.
        envelope.Written[i] = !choices[i].TemplateText;
        if (envelope.Written[i])
            envelope.Texts[i] = FieldValue(excel, fields[i],
                                           EnvelopeFields[size_t(i)].Part == TEnvelopePart::Sender ? senderRow : row,
                                           choices[i], &envelope.Errors, i + 1);
    }
    return envelope;
}

namespace {

// The fields whose width a rule checks.
std::array<bool, FieldCount> MeasuredFields()
{
    std::array<bool, FieldCount> measured{};
    for (const TCheckRule& rule : CheckRules)
        if (rule.Check == TCheck::Fits)
            measured[rule.Field - 1] = true;
    return measured;
}

} // namespace

void ArrangeEnvelope(TExcel& excel, const QString& patternPath, TEnvelopeFields& fields, const TLineOptions& options,
                     int first, int last)
{
    ArrangeLines(
        fields, options,
        [&](const std::vector<std::pair<int, QString>>& texts) {
            // Field numbers here are 1-based, and the scales return in the order of the texts
            // asked about.
            std::vector<TEnvelopeText> cells;
            for (const auto& [field, text] : texts)
                cells.push_back({EnvelopeFields[size_t(field - 1)].Row, EnvelopeFields[size_t(field - 1)].Column, text});
            return excel.MeasureTexts(patternPath, cells).Scales;
        },
        first, last);
}

void MeasureFits(TExcel& excel, const QString& patternPath, const std::vector<TEnvelopeFields*>& envelopes)
{
    // Built on the first call rather than at program start, when CheckRules, defined in another
    // source file, might not be constructed yet.
    static const std::array<bool, FieldCount> measured = MeasuredFields();
    std::vector<TEnvelopeText> texts;
    // Runs parallel to texts: owners[k] names the envelope and the 0-based field that result k
    // belongs to, since skipped fields make the positions uneven.
    std::vector<std::pair<TEnvelopeFields*, int>> owners;
    for (TEnvelopeFields* e : envelopes)
        for (int i = 0; i < FieldCount; ++i)
            if (measured[i] && e->Written[i] && !e->Texts[i].isEmpty()) {
                texts.push_back({EnvelopeFields[i].Row, EnvelopeFields[i].Column, e->Texts[i]});
                owners.emplace_back(e, i);
            }
    if (texts.empty())
        return;
    const TFits fits = excel.MeasureTexts(patternPath, texts);
    if (fits.Scales.size() != texts.size())
        return;   // the spreadsheet cannot tell: no remark on widths
    for (size_t k = 0; k < owners.size(); ++k) {
        owners[k].first->Scales[owners[k].second] = fits.Scales[k];
        // A missing shrink flag reads as false, so a text too wide is then reported as running
        // over the edge.
        owners[k].first->Shrinks[owners[k].second] = k < fits.Shrinks.size() && fits.Shrinks[k];
    }
}

void TEnvelopeChecks::Sender(qint64 row, const TEnvelopeFields& fields)
{
    pending_.push_back({row, true, fields});
}

void TEnvelopeChecks::Recipient(qint64 row, const TEnvelopeFields& fields)
{
    pending_.push_back({row, false, fields});
    // The queued sender counts towards the batch: after Sender, the first request goes out at the
    // 255th recipient.
    if (pending_.size() >= Batch)
        Measure();
}

void TEnvelopeChecks::Measure()
{
    std::vector<TEnvelopeFields*> envelopes;
    for (TPending& p : pending_)
        envelopes.push_back(&p.Fields);
    // The pointers lead into pending_, which must not grow or be cleared until the scales are
    // stored and checked.
    MeasureFits(excel_, patternPath_, envelopes);
    for (const TPending& p : pending_)
        (p.Sender ? senderRemarks_ : remarks_) += CheckFields(p.Fields, p.Row, p.Sender);
    pending_.clear();
}

QList<TRemark> TEnvelopeChecks::Finish()
{
    // Handles the last, partly filled batch; with nothing queued no request is made. The lists are
    // emptied afterwards, so a second call returns no old remarks.
    Measure();
    QList<TRemark> all = senderRemarks_ + remarks_;
    senderRemarks_.clear();
    remarks_.clear();
    return all;
}
