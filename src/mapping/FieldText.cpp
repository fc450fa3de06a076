/*
 * Reads a record's cells from one row, column by column, and passes the texts to ComposeField; a
 * cell that gives no reply counts as empty.
 */
#include "mapping/FieldText.h"

#include "excel/Excels.h"

QString FieldValue(TExcel& excel, const TFieldColumns& record, int row, const TFieldChoice& choice,
                   QList<TCellError>* errors, int field)
{
    QStringList values;
    for (int place = 0; place < record.Count; ++place) {
        QString value = excel.GetCell(row, record.Columns[place], choice.Separator());
        if (value == TExcel::NoReply)
            value.clear();
        excel.Wait();
        if (errors && IsErrorValue(value))
            errors->append({field, record.Columns[place], value});
        // Empty values are kept, so each text stays at its column's place.
        values << value;
    }
    return ComposeField(values, choice);
}
