#pragma once

#include <QString>

// The book name of a workbook path: its file name up to the first ".".
QString BookNameOf(const QString& path);
