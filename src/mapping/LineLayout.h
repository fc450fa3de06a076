#pragma once

// How an envelope's line fields print when the whole envelope is told to
// wrap long lines onto the empty line below them, and to close up empty
// lines, each part of the envelope on its own lines.

#include "mapping/AddressChecks.h"

#include <QString>
#include <functional>
#include <utility>
#include <vector>

struct TLineOptions
{
    // A line whose text does not fit its box goes on, at word boundaries,
    // onto the next line of its part when that one is empty.
    bool Wrap = false;
    // Empty lines of a part take the lines below them up.
    bool CloseUp = false;
    bool Any() const { return Wrap || CloseUp; }
    bool operator==(const TLineOptions&) const = default;
};

// The line fields of each part, top to bottom (field numbers 1..11):
// «Откуда» 2–3, «Кому» 5–6, «Куда» 7–10.
const std::vector<std::vector<int>>& LineParts();

// The scale of each text in the box of its field (box width over text
// width, 1 or more: it fits), as the spreadsheet measures it; an answer of
// another size means it cannot tell.
using TLineMeasure = std::function<std::vector<double>(const std::vector<std::pair<int, QString>>& texts)>;

// The texts of the written line fields as they print. Fields that keep the
// template's text are neither filled nor moved. Wrapping measures only
// lines that have an empty line below them, all of one pass in one request.
// Only the parts of fields first..last are arranged.
void ArrangeLines(TEnvelopeFields& fields, const TLineOptions& options, const TLineMeasure& measure, int first = 1,
                  int last = FieldCount);
