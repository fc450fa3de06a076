/*
 * Each function fills one command struct of excel/BookCommand.h from its arguments and returns the
 * text CommandText makes of it, so the wording of a command is settled there and not in these
 * functions.
 */
#include "commands/BookCommands.h"

#include "excel/BookCommand.h"

QString OpenCommand(const QString& path)
{
    return CommandText(TOpen{path});
}

QString SaveAsCommand(const QString& path)
{
    return CommandText(TSaveAs{path});
}

QString ActivateCommand(const QString& name)
{
    return CommandText(TActivate{name});
}

QString SelectCommand(int first, int last)
{
    return CommandText(TSelect{first, last, 0});
}

QString CopyCommand(int first, int last)
{
    return CommandText(TCopy{first, last});
}

QString PasteCommand(int row)
{
    return CommandText(TPaste{row, 1});
}

QString DeleteRowsCommand()
{
    return CommandText(TDeleteRows{});
}

QString SaveCommand()
{
    return CommandText(TSave{});
}
