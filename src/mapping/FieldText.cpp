#include "mapping/FieldText.h"

#include "excel/Excels.h"

QString FieldValue(TExcel& excel, const TFieldColumns& record, int row)
{
    QString result;
    for (int place = 0; place < record.Count; ++place) {
        QString value = excel.GetCell(row, record.Columns[place]);
        if (value == TExcel::NoReply)
            value.clear();
        if (value == u"Нет")
            value.clear();
        if (value == u"нет")
            value.clear();
        excel.Wait();
        if (!value.isEmpty()) {
            if (!result.isEmpty())
                result += QStringLiteral(", ");
            result += value;
        }
    }
    return result;
}
