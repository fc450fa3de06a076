#pragma once

#include <QString>

// Texts of the workbook macro commands the job sends: the typed commands of
// excel/BookCommand.h as CommandText writes them.
QString OpenCommand(const QString& path);
QString SaveAsCommand(const QString& path);
QString ActivateCommand(const QString& name);
QString SelectCommand(int first, int last);   // whole rows first..last
QString CopyCommand(int first, int last);
QString PasteCommand(int row);                // at row, column 1
QString DeleteRowsCommand();                  // the selected whole rows; those below move up
QString SaveCommand();                        // the active workbook, where it is
