#pragma once

// The reasons the Calc channel gives, in the user's words: short Russian
// sentences naming the file as the user wrote it. What the office said goes
// to the trace only (MW_CALC_TRACE=1).

#include <QString>

namespace calc {

// What was being done when the office failed.
enum class TDoing { Open, Save, Paste, Write };

// The causes a user can act on.
enum class TCause {
    FileNotFound,
    FolderNotFound,
    NoPermission,
    NameTooLong,     // longer than the file system takes
    DiskFull,
    InUse,           // open in another program, or locked by it
    NotWorkbook,
    Password,
    SheetProtected,
    Unknown
};

// The cause behind an office's error text: the error code it carries
// ("0x507", "Class:Access") or a word of it ("password").
TCause CauseOf(const QString& technical, TDoing doing);

// The sentence for a cause; file as the user wrote it.
QString ReasonText(TCause cause, TDoing doing, const QString& file);

// Both at once; the technical text goes to the trace.
QString PlainReason(TDoing doing, const QString& file, const QString& technical);

// The format's limits.
QString XlsRowsReason(const QString& file, int rows);
QString XlsColumnsReason(const QString& file, int columns);

// A path longer than max characters, its middle replaced by "…".
QString ShortPath(const QString& path, int max = 200);

// Whether the trace is on (MW_CALC_TRACE=1): office texts, and where the
// time of flushes and saves goes.
bool Trace();
// Writes a line to the trace when it is on.
void TraceReason(const QString& text);

// The channel's own refusals.
QString NotConnectedReason();
QString NoActiveBookReason();
QString NothingCopiedReason();
QString PasteElsewhereReason();
QString PasteColumnReason();
QString BeyondSheetReason();
QString NoBookNamedReason(const QString& name);
QString NoSheetReason(const QString& file);
QString ReadOnlyReason(const QString& file);
QString BookClosedReason(const QString& file);
QString NoFileNameReason();
QString NoFileYetReason();
QString CannotCarryOutReason();
QString NothingSelectedReason();

// Connecting.
QString ModuleMissingReason(const QString& module);
QString OfficeMissingReason();
QString OfficeBrokenReason();
QString ProfileReason(const QString& folder);
QString OfficeEndedReason(int code);
QString OfficeSilentReason();
QString OfficeFrozenReason();
// The office's pipe or profile folder is someone else's (owner: a user name).
QString ForeignPipeReason(const QString& socket, const QString& owner, bool link);
QString ForeignFolderReason(const QString& folder, const QString& owner, bool link);
QString OpenFolderReason(const QString& folder);
// An office of the profile runs, but not for this program (another display).
QString ProfileInUseReason(const QString& folder);

} // namespace calc
