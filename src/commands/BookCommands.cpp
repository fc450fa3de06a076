#include "commands/BookCommands.h"

#include "excel/MacroCommand.h"

namespace {

QString Rows(int first, int last)
{
    return u'R' + QString::number(first) + QStringLiteral(":R") + QString::number(last);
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
    return Command(QStringLiteral("PASTE"), u'R' + QString::number(row) + QStringLiteral("C1"));
}

QString DeleteRowsCommand()
{
    return QStringLiteral("[EDIT.DELETE(3)]");
}

QString SaveCommand()
{
    return QStringLiteral("[SAVE()]");
}
