#pragma once

// The Calc channel's settings, as the program makes them. Free of the office
// and its headers: the channel itself is a module loaded at connect.

#include <QString>
#include <chrono>

// LibreOffice Calc reached over UNO through a private pipe.
struct TCalcSettings
{
    QString Program = QStringLiteral(MW_LO_PROGRAM "/soffice.bin");
    // Empty: named by the channel. A headless office is private to the
    // channel that starts it ("mailwright_<uid>_<pid>_<n>_<random>", a profile
    // of its own in the cache folder, removed when it ends); an office with
    // windows is the user's one of a profile and a display (the cache
    // folder's "LibreOffice-<display>", a pipe named after both).
    QString PipeName;
    QString ProfileDir;
    bool Headless = false; // decided from the display when the channel is made
    // How long a started office may take to answer.
    std::chrono::milliseconds StartTimeout{60000};
    // How long an office that takes the connection may take to hand out its
    // desktop, and how long to wait for another program starting the shared one.
    std::chrono::milliseconds AnswerTimeout{15000};
    // How long an office asked to end may take before it is ended by signals.
    std::chrono::milliseconds EndTimeout{5000};
    // Deferred writes and copies are carried out after this long without a request.
    std::chrono::milliseconds IdleFlush{50};
    // A PDF of PdfPartsFrom pages or more is exported in ranges of pages by
    // several offices at once: PdfParts of them (0: one per core, at most 4;
    // 1: the book's office alone, in one piece).
    int PdfParts = 0;
    int PdfPartsFrom = 3000;
};

// Settings for this process: headless when there is no display.
TCalcSettings DefaultCalcSettings();

// The folder below which the channel keeps its offices' profiles.
QString CalcProfileRoot();

// Bumped whenever TCalcSettings, TChannel or the module's entry changes, so a module
// of another build is refused instead of misread.
constexpr int CalcModuleAbi = 6;
