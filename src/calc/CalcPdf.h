#pragma once

// A long book's PDF made on several cores: the book is stored as one flat
// XML file, which is cut by rows into parts of a bounded number of blocks;
// private headless offices each load the next part left, print its rows and
// export them; pdfunite joins the parts in order. The office's PDF export
// runs on one core, and a page costs more the more rows its sheet has (each
// page is found by laying out the pages before it): 10,000 pages of one
// sheet took over a minute, the last quarter three times as long as the
// first. A sheet the cut does not know (drawings, embedded objects, row
// groups) is exported by each office loading the whole copy and dropping
// the rows of the other parts.

#include "calc/CalcOffice.h"

#include <com/sun/star/frame/XModel.hpp>

#include <QString>

#include <functional>

namespace calc {

struct TPdfParts
{
    QString Program;   // the office program the helpers run
    QString WorkDir;   // private: the helpers' profiles, the copy, the parts
    int Parts = 1;     // offices exporting at once
    // Whether the store was given up (its file would not be put in place):
    // then the helpers end at once.
    std::function<bool()> Cancelled;
};

// The blocks printed, one page each: rows First + k * Height … of the
// sheet's columns 0 … Columns - 1, for k below Count.
struct TPdfBlocks
{
    int Sheet = 0;
    int Columns = 0;
    int First = 0, Height = 0, Count = 0;
};

// The pages a book's PDF has (its print ranges, as the export lays them out).
int PdfPages(const Reference<css::frame::XModel>& model);

// Exports the blocks of model, as parts, into the file pdf (a temporary file
// beside it, renamed when whole; every part's pages checked to be its blocks'). False, with nothing at pdf changed, when
// any step fails: then export the book in one piece.
bool ExportPdfInParts(const Reference<css::frame::XModel>& model, const TPdfBlocks& blocks, const TPdfParts& how,
                      const QString& pdf);

} // namespace calc
