#pragma once

#include <QColor>
#include <QFont>

// The form font family "MS Sans Serif" with the fallbacks of this platform,
// at a size in pixels.
QFont SansFont(int pixelSize, bool bold = false, bool italic = false);

// The colours of the forms.
inline constexpr QRgb clNavy = 0x000080;
inline constexpr QRgb clAqua = 0x00FFFF;
