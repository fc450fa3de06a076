#pragma once

#include "mapping/AddressChecks.h"
#include "mapping/FieldChoice.h"
#include "mapping/FieldColumns.h"

#include <QString>

class TExcel;

// A field's text: the record's columns of one row of the active sheet, put
// together by ComposeField (without a choice: the non-empty values joined by
// ", "). A multi-line cell's lines are joined as the choice joins parts.
// The columns whose cells hold an error value are added to errors (with
// field as their field). Of the main window only its link is used, so the
// link is passed itself.
QString FieldValue(TExcel& excel, const TFieldColumns& record, int row, const TFieldChoice& choice = {},
                   QList<TCellError>* errors = nullptr, int field = 0);
