#pragma once

// One envelope as it prints, and how texts fit the template's cells: both
// worked out by the office on the template book, never on a run's output.
// The picture comes from a private copy of the template (loaded as an
// untitled document from the template's file), filled in, exported to PDF in
// a private folder and turned into a PNG by pdftoppm; the copy is kept for
// the next picture and closed with the office.

#include "calc/CalcWorkbook.h"
#include "excel/Channel.h"

#include <com/sun/star/awt/XDevice.hpp>
#include <com/sun/star/awt/XFont.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace calc {

// Why envelopes made from sheet's block of rows 1..blockRows would not print
// as the block shows: a merged range, a group of rows or a drawing reaching
// past its last row (a copy of the block cuts the first two and lets the
// last cover the next envelope). Empty when none does; patternPath names the template.
QString BlockProblem(const Reference<css::frame::XModel>& model, const Reference<css::sheet::XSpreadsheet>& sheet,
                     int blockRows, const QString& patternPath);

// The templates are worked on in the sheet the run fills: sheetName (the
// one the template's book opened on), else the one its copy opens on.
class TEnvelopeViewer
{
public:
    TEnvelopeView View(const Reference<css::frame::XDesktop2>& desktop, const QString& patternPath, const OUString& sheetName,
                       const std::vector<TEnvelopeText>& texts, bool picture);
    TFits Measure(const Reference<css::uno::XComponentContext>& context, const Reference<css::frame::XDesktop2>& desktop,
                  const QString& patternPath, const OUString& sheetName, const std::vector<TEnvelopeText>& texts);
    // Closes the private copy (the office is going away or was lost).
    void Reset(bool closeCopy);

private:
    struct TBox
    {
        double Width = 0;   // device pixels available for the text
        bool Shrinks = false;
        Reference<css::awt::XFont> Font;
        std::unordered_map<QString, double> Widths;   // of texts measured whole in Font
    };
    // The private copy of the template at path, loaded when another (or none) is; empty with why not.
    QString Copy(const Reference<css::frame::XDesktop2>& desktop, const QString& path, const OUString& sheetName);
    // The box a text of the cell prints into; written: the cells the run
    // fills (1-based), which a text cannot run on into.
    TBox& BoxOf(const Reference<css::uno::XComponentContext>& context, int row, int column,
                const std::set<std::pair<int, int>>& written);
    // The widths of the texts whole names (indices into texts, distinct
    // texts) in box's font, into widths and the box's own.
    void MeasureWhole(TBox& box, const std::vector<TEnvelopeText>& texts, const std::vector<size_t>& whole,
                      std::unordered_map<QString, double>& widths);
    // The column after the last one printed (0-based), as the office prints the sheet.
    int PrintEdge();

    TBook copy_;                       // the template's private copy (model, path, sheet)
    OUString sheetAsked_;              // the sheet name the copy was asked for
    QString problem_;                  // BlockProblem of the copy
    std::map<std::pair<int, int>, OUString> originals_;   // cells filled in the copy: their template content
    // The boxes found, by the written cells they were found for: a run's
    // first request has the sender's cells too, the later ones not, and
    // each box costs the office a dozen calls.
    std::map<std::set<std::pair<int, int>>, std::map<std::pair<int, int>, TBox>> boxes_;
    int printEdge_ = -1;
    Reference<css::awt::XDevice> device_;
};

} // namespace calc
