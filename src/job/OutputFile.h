#pragma once

#include <QString>

// The output file of a connect: checks made before anything is opened, and
// how an earlier output at its path is put aside.

// Whether the office can save a workbook under this name (.xls, .xlsx, .ods,
// or .pdf, any case).
bool SavableOutputName(const QString& path);

// Raises the refusal for an output path that names the address workbook or
// the template, that the office cannot save, or an earlier file there that
// is write-protected.
void CheckOutputPath(const QString& out, const QString& addr, const QString& pattern);

// An earlier file at an output path, made way for a save under that name.
// Where a desktop trash is available it goes there at once, and the user can
// take it back. Elsewhere it is renamed aside in its folder and deleted only
// once the new file is saved (Saved()); a save that fails brings it back. A
// folder at path is left alone.
class TEarlierOutput
{
public:
    explicit TEarlierOutput(const QString& path);
    ~TEarlierOutput();
    TEarlierOutput(const TEarlierOutput&) = delete;
    TEarlierOutput& operator=(const TEarlierOutput&) = delete;

    void Saved();

private:
    QString path_;
    QString aside_;   // where it waits for the save; empty: nothing waits
};
