#pragma once

// A long book's PDF made on several cores: the office that holds the book
// exports the first of its blocks' pages while private headless offices each
// load a copy of it, set its print range to a later run of blocks and export
// that; pdfunite joins the parts in order. The office's PDF export runs on
// one core, and a page costs more the further down the sheet it is (each
// page is found by laying out the pages before it): 10,000 pages took over
// a minute, the last quarter three times as long as the first.

#include "calc/CalcOffice.h"

#include <com/sun/star/frame/XModel.hpp>

#include <QString>

namespace calc {

struct TPdfParts
{
    QString Program;   // the office program the helpers run
    QString WorkDir;   // private: the helpers' profiles, the copy, the parts
    int Parts = 1;     // ranges exported at once, the book's office included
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
// beside it, renamed when whole). False, with nothing at pdf changed, when
// any step fails: then export the book in one piece.
bool ExportPdfInParts(const Reference<css::frame::XModel>& model, const TPdfBlocks& blocks, const TPdfParts& how,
                      const QString& pdf);

} // namespace calc
