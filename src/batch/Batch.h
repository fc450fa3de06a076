#pragma once

// The program's command line. Without arguments the program is its window;
// with --run it connects and runs the stored job without showing one.

#include <QString>
#include <QStringList>
#include <optional>

struct TCommandLine
{
    bool Run = false;            // --run
    QString SettingsFile;        // --settings FILE; empty: the user's store
    std::optional<int> From;     // --from N
    std::optional<int> To;       // --to M
    std::optional<int> Sender;   // --sender N
    std::optional<QString> Rows; // --rows LIST: recipient rows in the list's order, instead of --from/--to
    std::optional<bool> ByPostcode;   // --sort postcode (true) or --sort list (false)
    bool Check = false;          // --check: the address checks alone, no envelopes
    std::optional<int> Preview;  // --preview ROW: that row's envelope as a picture …
    QString PngFile;             // … --to-png FILE, written there
    // Set when the program is to stop at once: --help, --version or an error.
    std::optional<int> ExitCode;
};

// Whether the arguments ask for work without the window.
inline bool IsBatch(const TCommandLine& line)
{
    return line.Run || line.Check || line.Preview;
}

// Parses arguments (the program name first). --help and --version print to
// standard output, mistakes to standard error; both set ExitCode.
TCommandLine ParseCommandLine(const QStringList& arguments);

// The batch run: the stored settings (or those of SettingsFile) with the rows
// overridden, a headless office of its own that ends with the run. Returns
// the exit code: 0 with "N конвертов → <output>" on standard output, else 1
// with the error box's text on standard error. Must be called before any
// application object exists; it makes a core one, so no widget or display
// platform is needed.
int RunBatch(const TCommandLine& line, int& argc, char** argv);
