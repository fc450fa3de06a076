/*
 * Builds a font whose families are tried in order, the sans-serif hint steering Qt's choice when
 * none of them is installed.
 */
#include "vcl/Fonts.h"

#include <QStringList>

QFont SansFont(int pixelSize, bool bold, bool italic)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}
