#pragma once

#include <QString>

// The book name of a workbook path: its file name up to the first ".".
QString BookNameOf(const QString& path);

// Whether two paths name one file: the same device and inode where both
// exist, else the same full path after resolving "..", "." and symbolic links.
bool SameFile(const QString& first, const QString& second);
