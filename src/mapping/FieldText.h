#pragma once

#include "mapping/FieldChoice.h"
#include "mapping/FieldColumns.h"

#include <QString>

class TExcel;

// A field's text: the record's columns of one row of the active sheet, put
// together by ComposeField (without a choice: the non-empty values joined by
// ", "). Of the main window only its link is used, so the link is passed
// itself.
QString FieldValue(TExcel& excel, const TFieldColumns& record, int row, const TFieldChoice& choice = {});
