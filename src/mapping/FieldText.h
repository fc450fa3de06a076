#pragma once

#include "mapping/FieldColumns.h"

#include <QString>

class TExcel;

// A field's text: the non-empty values of the record's columns in one row of
// the active sheet, joined by ", ". Of the main window only its link is used,
// so the link is passed itself.
QString FieldValue(TExcel& excel, const TFieldColumns& record, int row);
