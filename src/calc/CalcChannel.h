#pragma once

#include "excel/Channel.h"

#include <QString>
#include <memory>

// LibreOffice Calc reached over UNO through a private per-user pipe.
struct TCalcSettings
{
    QString Program = QStringLiteral("/usr/lib/libreoffice/program/soffice.bin");
    QString PipeName;      // empty: "mailwright_<uid>"
    QString ProfileDir;    // empty: the user's cache folder
    bool Headless = false; // decided from the display when the channel is made
};

std::unique_ptr<TChannel> MakeCalcChannel(const TCalcSettings& settings);
// Settings for this process: headless when there is no display.
TCalcSettings DefaultCalcSettings();
