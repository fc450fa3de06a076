#include "excel/Logclient.h"

QString BookNameOf(const QString& path)
{
    if (path.isEmpty())
        return {};
    qsizetype cut = -1;
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == u'\\' || c == u':' || c == u'/') {
            cut = i;
            break;
        }
    }
    const QString fileName = path.mid(cut + 1);
    const qsizetype dot = fileName.indexOf(u'.');
    if (dot < 0)
        return {};
    return fileName.left(dot);
}
