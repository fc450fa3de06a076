#include "commands/BookCommands.h"

#include "excel/MacroCommand.h"

namespace {

QString Rows(int first, int last)
{
    return QStringLiteral("R%1:R%2").arg(first).arg(last);
}

QString Command(const QString& name, const QString& argument)
{
    return u'[' + name + u'(' + MacroString(argument) + QStringLiteral(")]");
}

} // namespace

QString OpenCommand(const QString& path)
{
    return Command(QStringLiteral("OPEN"), path);
}

QString SaveAsCommand(const QString& path)
{
    return QStringLiteral("[SAVE.AS(") + MacroString(path) + QStringLiteral(";1;\"\";FALSE;\"\";FALSE)]");
}

QString ActivateCommand(const QString& name)
{
    return Command(QStringLiteral("ACTIVATE"), name);
}

QString SelectCommand(int first, int last)
{
    return Command(QStringLiteral("SELECT"), Rows(first, last));
}

QString CopyCommand(int first, int last)
{
    return Command(QStringLiteral("COPY"), Rows(first, last));
}

QString PasteCommand(int row)
{
    return Command(QStringLiteral("PASTE"), QStringLiteral("R%1C1").arg(row));
}

QString DeleteRowsCommand()
{
    return QStringLiteral("[EDIT.DELETE(3)]");
}

QString SaveCommand()
{
    return QStringLiteral("[SAVE()]");
}
