#pragma once

// The unit of the book-name rule (BookNameOf) and of the other questions
// about a workbook's path that the link's users ask: the name an output's
// book gets, and whether two paths are one file.

#include <QString>

// The book name of a workbook path: its file name up to the first ".".
QString BookNameOf(const QString& path);
// The book name an output gets in the spreadsheet: a workbook's is its
// BookNameOf; a PDF's book is named by its whole file name, which no book
// name of a workbook can equal (those stop at the first "."), so a PDF named
// like the address book or the template never clashes with them.
QString OutputBookNameOf(const QString& path);

// Whether two paths name one file: the same device and inode where both
// exist, else the same full path after resolving "..", "." and symbolic links.
bool SameFile(const QString& first, const QString& second);
