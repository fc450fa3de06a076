/*
 * Turns the office's technical error texts into short Russian sentences a user can act on. A
 * failed action goes through PlainReason: the raw text is traced, CauseOf sorts it into a cause by
 * its words and by the error class found in it, and ReasonText words that cause for the action and
 * the file. The functions further down word conditions the caller has already recognised, so no
 * error text is parsed for them. Paths are shortened before they go into a sentence. The only
 * state kept is the trace switch and the compiled patterns, each set up on first use.
 */
#include "calc/CalcReasons.h"

#include "base/Formats.h"

#include <QDebug>
#include <QRegularExpression>

namespace calc {

namespace {

// The office's error codes: area << 13 | class << 8 | code. The classes that
// say something a user can act on.
enum ErrClass {
    // These are the numbers found in bits 8 to 12 of a code, so they must not be renumbered. A
    // class not listed here can still come out of ErrorClass as a bare number; CauseOf then goes
    // on to look at the words.
    NotExists = 3,
    AlreadyExists = 4,
    Access = 5,
    Path = 6,
    Locking = 7,
    Space = 9,
    Format = 15,
};

// The match is exact, case included. 0 stands for a name not listed, which sends ErrorClass on to
// the numeric codes.
int ClassOfName(QStringView name)
{
    static const std::pair<const char*, int> names[] = {
        {"NotExists", NotExists}, {"AlreadyExists", AlreadyExists}, {"Access", Access}, {"Path", Path},
        {"Locking", Locking},     {"Space", Space},                 {"Format", Format},
    };
    for (const auto& [text, value] : names)
        if (name == QLatin1String(text))
            return value;
    return 0;
}

// The error class the text names, 0 when none.
int ErrorClass(const QString& technical)
{
    // Only the first "Class:" in the text is looked at; "Class:Access" and "Class: Access" both
    // give Access.
    static const QRegularExpression named(QStringLiteral("Class:\\s*([A-Za-z]+)"));
    if (const auto m = named.match(technical); m.hasMatch())
        if (const int c = ClassOfName(m.capturedView(1)))
            return c;
    // At least three digits are asked for because a shorter number has no class bits, and at most
    // eight so that the value fits in 32 bits.
    static const QRegularExpression code(QStringLiteral("\\b0x([0-9a-fA-F]{3,8})\\b"));
    for (auto it = code.globalMatch(technical); it.hasNext();) {
        bool ok = false;
        const quint32 value = it.next().captured(1).toUInt(&ok, 16);
        if (!ok)
            continue;
        // The mask drops the area bits: 0x2507 shifted by 8 is 0x25, and its low five bits are 5,
        // Access. A number whose class bits are zero is passed over and the next one in the text
        // is tried.
        const int c = int((value >> 8) & 0x1f);
        if (c != 0)
            return c;
    }
    return 0;
}

QString Quoted(const QString& file)
{
    return QStringLiteral("«") + ShortPath(file) + QStringLiteral("»");
}

// Groups digits by threes from the right, so an inserted space never shifts a position still to
// come: 1048576 becomes "1048 576", then "1 048 576". Stopping at i > 0 keeps 256 free of a
// leading space. Meant for counts, as a minus sign would be taken for a digit.
QString Grouped(int n)
{
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u' ');
    return digits;
}

} // namespace

// The order of the checks decides: password and protection words win over an error class, since
// the class alone would give a less exact cause.
TCause CauseOf(const QString& technical, TDoing doing)
{
    // The lowered copy serves the word searches only; ErrorClass needs the original, as its class
    // names are case-sensitive.
    const QString lower = technical.toLower();
    if (lower.contains(u"password") || lower.contains(u"encrypt"))
        return TCause::Password;
    // Must come after the password check: "password-protected" contains both words and means the
    // file, not a sheet.
    if (lower.contains(u"protected"))
        return TCause::SheetProtected;
    switch (ErrorClass(technical)) {
    case NotExists:
    case Path:
        // A file being saved need not exist yet, so what is missing then is its folder.
        return doing == TDoing::Save ? TCause::FolderNotFound : TCause::FileNotFound;
    case AlreadyExists:
    case Locking:
        return TCause::InUse;
    case Access:
        return TCause::NoPermission;
    case Space:
        return TCause::DiskFull;
    case Format:
        // Outside opening, a format error returns Unknown at once, without the word checks below.
        return doing == TDoing::Open ? TCause::NotWorkbook : TCause::Unknown;
    default:
        break;
    }
    // Reached when no class was found or the class has no case above; the words of system messages
    // are the last clue.
    if (lower.contains(u"no space left") || lower.contains(u"disk full"))
        return TCause::DiskFull;
    if (lower.contains(u"permission denied") || lower.contains(u"access denied"))
        return TCause::NoPermission;
    return TCause::Unknown;
}

// A known cause gives its own sentence; Unknown leaves the first switch, and the second says only
// which action failed.
QString ReasonText(TCause cause, TDoing doing, const QString& file)
{
    const QString f = Quoted(file);
    switch (cause) {
    case TCause::FileNotFound:
        return QStringLiteral("Файл %1 не найден.").arg(f);
    case TCause::FolderNotFound:
        return QStringLiteral("Папка для файла %1 не найдена.").arg(f);
    case TCause::NoPermission:
        return doing == TDoing::Open ? QStringLiteral("Нет прав на чтение файла %1.").arg(f)
                                     : QStringLiteral("Нет прав на запись файла %1.").arg(f);
    // CauseOf never returns this cause, so a caller has to pass it itself.
    case TCause::NameTooLong:
        return QStringLiteral("Имя файла %1 слишком длинное: сократите его.").arg(f);
    case TCause::DiskFull:
        return QStringLiteral("На диске не хватает места для файла %1.").arg(f);
    case TCause::InUse:
        return QStringLiteral("Файл %1 открыт в другой программе; закройте его там.").arg(f);
    case TCause::NotWorkbook:
        return QStringLiteral("Файл %1 не является рабочей книгой.").arg(f);
    case TCause::Password:
        return QStringLiteral("Файл %1 защищён паролем.").arg(f);
    case TCause::SheetProtected:
        return QStringLiteral("Лист в файле %1 защищён от изменений.").arg(f);
    case TCause::Unknown:
        break;
    }
    switch (doing) {
    case TDoing::Open:
        return QStringLiteral("Не удалось открыть файл %1.").arg(f);
    case TDoing::Save:
        return QStringLiteral("Не удалось сохранить файл %1.").arg(f);
    case TDoing::Paste:
        return QStringLiteral("Не удалось скопировать строки в файле %1.").arg(f);
    // Leaves the switch for the last return, which so also ends every path through the function.
    case TDoing::Write:
        break;
    }
    return QStringLiteral("Не удалось записать ячейку в файле %1.").arg(f);
}

QString PlainReason(TDoing doing, const QString& file, const QString& technical)
{
    // The returned sentence carries nothing of the technical text, so the trace is where its
    // details can be seen.
    TraceReason(QStringLiteral("%1: %2").arg(file, technical));
    return ReasonText(CauseOf(technical, doing), doing, file);
}

QString XlsRowsReason(const QString& file, int rows)
{
    // One arg call fills all three places in a single pass, so a "%2" inside the path stays as it
    // is; chained calls would replace it.
    return QStringLiteral("В файл %1 не поместится %2 строк: формат .xls вмещает %3 строк.")
        .arg(Quoted(file), Grouped(rows), Grouped(int(XlsSheetRows)));
}

QString XlsColumnsReason(const QString& file, int columns)
{
    return QStringLiteral("В файл %1 не поместится %2 столбцов: формат .xls вмещает %3 столбцов.")
        .arg(Quoted(file), Grouped(columns), Grouped(256));
}

// Cuts the middle out, keeping the start of the path and the file name at its end. With max 10,
// keep is 9: 4 characters, the ellipsis and 5 characters make exactly 10. max must be at least 1,
// since right() with a negative count returns the whole path.
QString ShortPath(const QString& path, int max)
{
    if (path.size() <= max)
        return path;
    const int keep = max - 1;
    const int head = keep / 2;
    return path.left(head) + QStringLiteral("…") + path.right(keep - head);
}

bool Trace()
{
    // Read once per process, so a later change of the variable has no effect. Unset or not a
    // number counts as 0, off.
    static const bool on = qEnvironmentVariableIntValue("MW_CALC_TRACE") != 0;
    return on;
}

void TraceReason(const QString& text)
{
    // The text goes in as an argument, not as the format, so percent signs in it are printed as
    // they are.
    if (Trace())
        qDebug("calc: %s", qPrintable(text));
}

QString NotConnectedReason() { return QStringLiteral("Связь с LibreOffice Calc не установлена."); }
QString NoActiveBookReason() { return QStringLiteral("Ни одна рабочая книга не открыта."); }
QString NothingCopiedReason() { return QStringLiteral("Строки для вставки не скопированы."); }
QString PasteElsewhereReason()
{
    return QStringLiteral("Строки вставляются только в ту книгу, из которой скопированы.");
}
QString PasteColumnReason() { return QStringLiteral("Строки вставляются целиком, с первого столбца."); }
QString BeyondSheetReason() { return QStringLiteral("Строки или ячейка выходят за пределы листа."); }
QString NoBookNamedReason(const QString& name)
{
    // The sentence has its own quotation marks, hence ShortPath and not Quoted, which would double
    // them.
    return QStringLiteral("Нет открытой книги с именем «%1».").arg(ShortPath(name));
}
QString NoSheetReason(const QString& file) { return QStringLiteral("В файле %1 нет листов.").arg(Quoted(file)); }
QString ReadOnlyReason(const QString& file)
{
    return QStringLiteral("Файл %1 открыт в другой программе, изменения в него не попадут; закройте его там.")
        .arg(Quoted(file));
}
QString BookClosedReason(const QString& file) { return QStringLiteral("Книга %1 закрыта.").arg(Quoted(file)); }
QString NoFileNameReason() { return QStringLiteral("Не указано имя файла."); }
QString NoFileYetReason() { return QStringLiteral("Книга ещё не сохранена в файл."); }
QString CannotCarryOutReason() { return QStringLiteral("Команду не удалось выполнить."); }
QString NothingSelectedReason() { return QStringLiteral("В книге не выделены строки."); }

QString ModuleMissingReason(const QString& module)
{
    return QStringLiteral("Не найден модуль связи с LibreOffice (%1): переустановите Mailwright.").arg(module);
}
QString OfficeMissingReason()
{
    return QStringLiteral("LibreOffice Calc не установлен: установите пакет libreoffice-calc.");
}
QString OfficeBrokenReason()
{
    return QStringLiteral("LibreOffice Calc установлен не полностью: переустановите пакет libreoffice-calc.");
}
QString ProfileReason(const QString& folder)
{
    return QStringLiteral("Не удаётся создать папку настроек LibreOffice %1: нет прав на запись.").arg(Quoted(folder));
}
QString OfficeEndedReason(int code)
{
    return QStringLiteral("LibreOffice Calc завершился при запуске (код %1).").arg(code);
}
// For an office that was just started; OfficeFrozenReason is for one already running, which the
// user is told to close first.
QString OfficeSilentReason() { return QStringLiteral("LibreOffice Calc запустился, но не отвечает."); }
QString OfficeFrozenReason()
{
    return QStringLiteral("LibreOffice Calc уже запущен, но не отвечает; закройте его и повторите.");
}
QString ForeignPipeReason(const QString& socket, const QString& owner, bool link)
{
    // Both wordings take the socket as %1 and the owner as %2, so one arg call serves either; keep
    // the places the same when editing one. The parentheses make arg apply to whichever was
    // chosen.
    return (link ? QStringLiteral("На месте канала связи с LibreOffice Calc %1 стоит ссылка пользователя «%2»: "
                                  "Mailwright по ней не подключается.")
                 : QStringLiteral("Канал связи с LibreOffice Calc %1 занят пользователем «%2»: "
                                  "Mailwright к чужому каналу не подключается."))
        .arg(Quoted(socket), owner);
}
QString ForeignFolderReason(const QString& folder, const QString& owner, bool link)
{
    return (link ? QStringLiteral("Папка настроек LibreOffice %1 — ссылка пользователя «%2»: Mailwright её не использует.")
                 : QStringLiteral("Папка настроек LibreOffice %1 принадлежит пользователю «%2»: Mailwright её не использует."))
        .arg(Quoted(folder), owner);
}
QString OpenFolderReason(const QString& folder)
{
    return QStringLiteral("В папку настроек LibreOffice %1 могут писать другие пользователи: Mailwright её не использует.")
        .arg(Quoted(folder));
}
QString ProfileInUseReason(const QString& folder)
{
    return QStringLiteral("LibreOffice Calc с папкой настроек %1 уже открыт на другом экране; закройте его и повторите.")
        .arg(Quoted(folder));
}

} // namespace calc
