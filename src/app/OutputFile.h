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

// Moves an earlier file at path to the desktop trash, deleting it only where
// no trash is available. A folder at path is left alone.
void DiscardEarlierOutput(const QString& path);
