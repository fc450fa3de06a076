#include "mapping/FieldText.h"

#include "excel/Excels.h"

QString FieldValue(TExcel& excel, const TFieldColumns& record, int row, const TFieldChoice& choice)
{
    QStringList values;
    for (int place = 0; place < record.Count; ++place) {
        QString value = excel.GetCell(row, record.Columns[place]);
        if (value == TExcel::NoReply)
            value.clear();
        excel.Wait();
        values << value;
    }
    return ComposeField(values, choice);
}
