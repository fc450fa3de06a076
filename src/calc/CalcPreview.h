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
#include <vector>

namespace calc {

class TEnvelopeViewer
{
public:
    TEnvelopeView View(const Reference<css::frame::XDesktop2>& desktop, const QString& patternPath,
                       const std::vector<TEnvelopeText>& texts, bool picture);
    TFits Measure(const Reference<css::uno::XComponentContext>& context, const Reference<css::frame::XDesktop2>& desktop,
                  const QString& patternPath, const std::vector<TEnvelopeText>& texts);
    // Closes the private copy (the office is going away or was lost).
    void Reset(bool closeCopy);

private:
    struct TBox
    {
        double Width = 0;   // device pixels available for the text
        bool Shrinks = false;
        Reference<css::awt::XFont> Font;
    };
    // The private copy of the template at path, loaded when another (or none) is; empty with why not.
    QString Copy(const Reference<css::frame::XDesktop2>& desktop, const QString& path);
    const TBox& BoxOf(const Reference<css::uno::XComponentContext>& context, int row, int column);

    TBook copy_;                       // the template's private copy (model, path, sheet)
    std::map<std::pair<int, int>, OUString> originals_;   // cells filled in the copy: their template content
    std::map<std::pair<int, int>, TBox> boxes_;
    Reference<css::awt::XDevice> device_;
};

} // namespace calc
