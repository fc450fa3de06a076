#include "mapping/LineLayout.h"

const std::vector<std::vector<int>>& LineParts()
{
    return CaptionLineFields();
}

namespace {

// The parts being arranged.
using TParts = std::vector<std::vector<int>>;

bool Blank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The places after which a text may be broken: before each run of blanks
// that has a word on either side, so a piece never starts or ends in a blank.
std::vector<qsizetype> Breaks(const QString& text)
{
    std::vector<qsizetype> breaks;
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text[i].isSpace() && !text[i - 1].isSpace()) {
            qsizetype k = i;
            while (k < text.size() && text[k].isSpace())
                ++k;
            if (k < text.size())
                breaks.push_back(i);
        }
    return breaks;
}

// One wrapping pass over every part: each line that does not fit and has an
// empty written line below gives that line the words that do not fit. The
// words put below are measured in a further pass, for their own box.
bool WrapPass(TEnvelopeFields& fields, const TLineMeasure& measure, std::vector<int>& candidates)
{
    // Each candidate line's whole text and its texts cut at every break, in
    // its own box.
    std::vector<std::pair<int, QString>> texts;
    struct TCandidate
    {
        int Field;
        std::vector<qsizetype> Breaks;
        size_t First;   // its whole text's place in texts; the cuts follow
    };
    std::vector<TCandidate> asked;
    for (int field : candidates) {
        const QString& text = fields.Texts[field - 1];
        TCandidate c{field, Breaks(text), texts.size()};
        if (c.Breaks.empty())
            continue;   // one word: nothing to put below
        texts.emplace_back(field, text);
        for (qsizetype b : c.Breaks)
            texts.emplace_back(field, text.left(b));
        asked.push_back(std::move(c));
    }
    candidates.clear();
    if (texts.empty())
        return false;
    const std::vector<double> scales = measure(texts);
    if (scales.size() != texts.size())
        return false;   // the spreadsheet cannot tell: everything prints as composed
    bool moved = false;
    for (const TCandidate& c : asked) {
        if (scales[c.First] >= 1)
            continue;
        // The longest start that fits.
        qsizetype cut = -1;
        for (size_t k = 0; k < c.Breaks.size(); ++k)
            if (scales[c.First + 1 + k] >= 1)
                cut = c.Breaks[k];
        if (cut < 0)
            continue;   // not even the first word fits: the box shrinks it
        QString& text = fields.Texts[c.Field - 1];
        fields.Texts[c.Field] = text.mid(cut).trimmed();
        text = text.left(cut);
        candidates.push_back(c.Field + 1);
        moved = true;
    }
    return moved;
}

// The lines of every part that do not fit and may go on below: written,
// not empty, with an empty written line right below in the same part.
std::vector<int> WrapCandidates(const TEnvelopeFields& fields, const TParts& parts)
{
    std::vector<int> candidates;
    for (const std::vector<int>& part : parts)
        for (size_t i = 0; i + 1 < part.size(); ++i) {
            const int line = part[i], next = part[i + 1];
            if (fields.Written[line - 1] && fields.Written[next - 1] && !Blank(fields.Texts[line - 1])
                && Blank(fields.Texts[next - 1]))
                candidates.push_back(line);
        }
    return candidates;
}

void Wrap(TEnvelopeFields& fields, const TLineMeasure& measure, const TParts& parts)
{
    std::vector<int> candidates = WrapCandidates(fields, parts);
    // A line given words goes on below in its turn when the line under it is
    // empty too («Куда» 1 → 2 → 3 → 4).
    while (WrapPass(fields, measure, candidates)) {
        std::vector<int> next;
        for (int field : candidates)
            for (const std::vector<int>& part : parts)
                for (size_t i = 0; i + 1 < part.size(); ++i)
                    if (part[i] == field && fields.Written[part[i + 1] - 1] && Blank(fields.Texts[part[i + 1] - 1]))
                        next.push_back(field);
        candidates = next;
    }
}

// Empty written lines of each part take the written lines below them up.
bool CloseUp(TEnvelopeFields& fields, const TParts& parts)
{
    bool moved = false;
    for (const std::vector<int>& part : parts) {
        std::vector<int> lines;
        QStringList texts;
        for (int field : part)
            if (fields.Written[field - 1]) {
                lines.push_back(field);
                if (!Blank(fields.Texts[field - 1]))
                    texts << fields.Texts[field - 1];
            }
        for (size_t i = 0; i < lines.size(); ++i) {
            const QString text = qsizetype(i) < texts.size() ? texts[qsizetype(i)] : QString();
            QString& place = fields.Texts[lines[i] - 1];
            if (place != text) {
                moved = moved || !Blank(text);
                place = text;
            }
        }
    }
    return moved;
}

} // namespace

void ArrangeLines(TEnvelopeFields& fields, const TLineOptions& options, const TLineMeasure& measure, int first,
                  int last)
{
    if (!options.Any())
        return;
    TParts parts;
    for (const std::vector<int>& part : LineParts())
        if (part.front() >= first && part.back() <= last)
            parts.push_back(part);
    if (options.Wrap)
        Wrap(fields, measure, parts);
    // Closing up leaves the empty lines at the foot of each part, where the
    // lines now above them may go on.
    if (options.CloseUp && CloseUp(fields, parts) && options.Wrap)
        Wrap(fields, measure, parts);
}
