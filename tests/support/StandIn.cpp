/*
 * Plays the office side of the connection in memory, so that callers can be tested against
 * scripted failures, delays and silence. Each request is logged, then counted, and goes unanswered
 * when the connection is down; otherwise commands change the workbooks in Books, and saving copies
 * their cells to Files. An awaited command returns its failure at once. Without waiting, the
 * failure is kept until a Ready status reports it, and with Batching on it is first held back
 * until something makes the batch go in. EndOperation drops failures that are still unreported.
 */
#include "StandIn.h"

#include "excel/BookCommand.h"
#include "excel/Logclient.h"
#include "excel/MacroCommand.h"

#include <QRegularExpression>

TStandIn::TStandIn() = default;
TStandIn::~TStandIn() = default;

// The attempt is logged even when FailStart makes it fail; a failed start leaves the connection
// state as it was.
TAnswer<TLaunch> TStandIn::Connect(const QString& exeName)
{
    Record(QStringLiteral("connect ") + exeName);
    if (FailStart)
        return Answered(TLaunch{false, Program});
    connected_ = true;
    return Answered(TLaunch{true, Program});
}

// The hook runs before the request is counted or looks at any state, so what it changes already
// affects the answer to this same request.
void TStandIn::Record(const QString& entry)
{
    Log << entry;
    if (BeforeAnswer)
        BeforeAnswer(entry);
}

// With DropAtOperation 3, two requests are answered and the third is not. The count goes on, so
// after a new Connect the next request drops the connection again.
bool TStandIn::CountOperation()
{
    ++Operations;
    if (DropAtOperation > 0 && Operations >= DropAtOperation)
        connected_ = false;
    return connected_;
}

// A pattern is either the full command text or just the command's name, which then covers it with
// any arguments.
bool TStandIn::Matches(const QString& pattern, const QString& command, const QString& name)
{
    return pattern == command || pattern == name;
}

// A positive count is used up by one per refusal, 0 is spent, and a negative one never runs out.
void TStandIn::Refuse(const QString& command, int times, const QString& reason)
{
    refusals_.append({command, times, reason});
}

// Unlike a refusal, the command is accepted and then fails with this reason. The count is not
// consulted for these rules.
void TStandIn::FailWhenCarriedOut(const QString& command, const QString& reason)
{
    failures_.append({command, -1, reason});
}

void TStandIn::NoReplyFor(int row, int column)
{
    noReply_.insert({row, column});
}

// Refusals come first and leave the workbooks untouched, then the command is parsed, then batched
// failures are settled, and only then is it carried out.
TAnswer<TTake> TStandIn::Execute(const QString& command, bool awaitCompletion)
{
    Record(awaitCompletion ? QStringLiteral("await ") + command : command);
    if (!CountOperation())
        return Unanswered<TTake>();

    const auto parsed = ParseMacroCommand(command);
    const QString name = parsed ? parsed->Name : QString();
    // The first matching rule that is not spent refuses. With 2 times, the third such command gets
    // past this rule.
    for (TRule& rule : refusals_) {
        if (rule.Times != 0 && Matches(rule.Command, command, name)) {
            if (rule.Times > 0)
                --rule.Times;
            return Answered(TTake{false, rule.Reason});
        }
    }

    // A command of the typed set, read as the channel reads it.
    const TParsedCommand typed = ParseBookCommand(command);
    if (!typed.Command)
        return Answered(TTake{false, QStringLiteral("unknown command")});

    const bool batched = Batching && (name == u"FORMULA" || name == u"PASTE");
    // With its workbook gone, what was batched for it fails first.
    if (Batching && !ActiveBook())
        FoundDeferred();
    if (Batching && (name == u"SAVE" || name == u"SAVE.AS")) {
        // The batch goes in first; its failure stops the save.
        const bool failed = !deferredCommand_.isEmpty();
        FoundDeferred();
        if (failed)
            return Answered(TTake{true, {}});
    }
    // A matching rule replaces the command's effect: CarryOut is not called. If several match, the
    // last one gives the reason.
    QString reason;
    for (const TRule& rule : failures_)
        if (Matches(rule.Command, command, name))
            reason = rule.Reason;
    if (reason.isEmpty())
        reason = CarryOut(*typed.Command);
    // Only the first command of a batch is remembered; CloseActiveBook names it as the one that
    // failed.
    if (batched && ActiveBook() && ActiveBook()->Batched.isEmpty())
        ActiveBook()->Batched = command;
    if (awaitCompletion)
        return Answered(TTake{true, reason});
    // Only the first failure is kept in either place; later ones are dropped until it has been
    // reported or cleared.
    if (!reason.isEmpty() && batched) {
        if (deferredCommand_.isEmpty()) {
            deferredCommand_ = command;
            deferredReason_ = reason;
        }
    } else if (!reason.isEmpty() && failedCommand_.isEmpty()) {
        failedCommand_ = command;
        failedReason_ = reason;
    }
    return Answered(TTake{true, {}});
}

// Moves a batched failure to where Status reports it. A failure already waiting there stays, and
// the batched one is dropped.
void TStandIn::FoundDeferred()
{
    for (TStandInBook& book : Books)
        book.Batched.clear();
    if (!deferredCommand_.isEmpty() && failedCommand_.isEmpty()) {
        failedCommand_ = deferredCommand_;
        failedReason_ = deferredReason_;
    }
    deferredCommand_.clear();
    deferredReason_.clear();
}

void TStandIn::EndOperation()
{
    ++OperationsEnded;
    failedCommand_.clear();
    failedReason_.clear();
    deferredCommand_.clear();
    deferredReason_.clear();
    for (TStandInBook& book : Books)
        book.Batched.clear();
}

void TStandIn::CloseActiveBook()
{
    const TStandInBook* book = ActiveBook();
    if (!book)
        return;
    // What the batch held for it can no longer be carried out.
    if (!book->Batched.isEmpty() && deferredCommand_.isEmpty()) {
        // Copied before the removal below, which leaves the book pointer dangling.
        deferredCommand_ = book->Batched;
        deferredReason_ = QStringLiteral("the workbook was closed");
    }
    Books.removeAt(Active);
    Active = -1;
}

// The pointer goes into Books and holds only until that list changes.
TStandInBook* TStandIn::ActiveBook()
{
    return Active >= 0 && Active < Books.size() ? &Books[Active] : nullptr;
}

// Returns the reason of a failure, empty on success. Open and activate are handled first because
// they need no active workbook.
QString TStandIn::CarryOut(const TBookCommand& command)
{
    if (const auto* open = std::get_if<TOpen>(&command)) {
        const QString& path = open->Path;
        if (UnreadablePaths.contains(path))
            return QStringLiteral("cannot read ") + path;
        // A path that is already open is only made active, so its unsaved cells stay.
        for (int i = 0; i < Books.size(); ++i) {
            if (Books[i].Path == path) {
                Active = i;
                return {};
            }
        }
        // A path missing from Files opens as an empty workbook, not as a failure.
        Books.append({path, BookNameOf(path), Files.value(path), {}});
        Active = int(Books.size()) - 1;
        return {};
    }
    if (const auto* activate = std::get_if<TActivate>(&command)) {
        for (int i = 0; i < Books.size(); ++i) {
            if (Books[i].Name == activate->Name) {
                Active = i;
                return {};
            }
        }
        return QStringLiteral("no workbook named ") + activate->Name;
    }

    TStandInBook* book = ActiveBook();
    if (!book)
        return QStringLiteral("no active workbook");
    if (const auto* saveAs = std::get_if<TSaveAs>(&command)) {
        if (UnwritablePaths.contains(saveAs->Path))
            return QStringLiteral("cannot write ") + saveAs->Path;
        // The open workbook moves to the new path; Files keeps the old path's last saved cells.
        book->Path = saveAs->Path;
        book->Name = OutputBookNameOf(saveAs->Path);
        Files[book->Path] = book->Cells;
        return {};
    }
    if (std::holds_alternative<TSave>(command)) {
        Files[book->Path] = book->Cells;
        return {};
    }
    if (const auto* select = std::get_if<TSelect>(&command)) {
        selection_ = {select->FirstRow, select->LastRow};
        return {};
    }
    if (std::holds_alternative<TDeleteRows>(command)) {
        // The selected rows go, the rows below move up.
        if (selection_.first < 1)
            return QStringLiteral("bad argument");
        // With rows 3 to 4 selected, count is 2: row 5 becomes 3 and row 2 stays. Building a new
        // map keeps moved cells from overwriting ones not yet visited. The selection itself is
        // unchanged.
        const int count = selection_.second - selection_.first + 1;
        TStandInCells kept;
        for (auto it = book->Cells.cbegin(); it != book->Cells.cend(); ++it) {
            const int r = it.key().first;
            if (r < selection_.first)
                kept.insert(it.key(), it.value());
            else if (r > selection_.second)
                kept.insert({r - count, it.key().second}, it.value());
        }
        book->Cells = kept;
        return {};
    }
    if (const auto* copy = std::get_if<TCopy>(&command)) {
        // Rows are stored relative to the first copied one, so the copy can go in anywhere and
        // later edits do not reach it.
        clipboard_.clear();
        for (auto it = book->Cells.cbegin(); it != book->Cells.cend(); ++it)
            if (it.key().first >= copy->FirstRow && it.key().first <= copy->LastRow)
                clipboard_.insert({it.key().first - copy->FirstRow, it.key().second}, it.value());
        // Kept separately, since blank rows leave no cells in clipboard_ to count.
        clipboardRows_ = copy->LastRow - copy->FirstRow + 1;
        return {};
    }
    if (const auto* paste = std::get_if<TPaste>(&command)) {
        const int row = paste->Row;
        if (paste->Column != 1)
            return QStringLiteral("bad reference");
        if (clipboardRows_ == 0)
            return QStringLiteral("nothing to paste");
        // Blank source cells are not in the clipboard, so old values must go first. Rows 2 to 3
        // pasted at 10 clear rows 10 and 11, then row 2 lands in 10.
        for (auto it = book->Cells.begin(); it != book->Cells.end();) {
            if (it.key().first >= row && it.key().first < row + clipboardRows_)
                it = book->Cells.erase(it);
            else
                ++it;
        }
        for (auto it = clipboard_.cbegin(); it != clipboard_.cend(); ++it)
            book->Cells.insert({row + it.key().first, it.key().second}, it.value());
        return {};
    }
    if (const auto* write = std::get_if<TFormula>(&command)) {
        if (write->Text.isEmpty())
            book->Cells.remove({write->Row, write->Column});
        else
            book->Cells.insert({write->Row, write->Column}, write->Text);
        return {};
    }
    return QStringLiteral("unknown command");
}

TAnswer<TStatus> TStandIn::Status()
{
    Record(QStringLiteral("status"));
    if (!CountOperation())
        return Unanswered<TStatus>();
    // What was asked late is answered before this request.
    for (auto& [promise, answer] : lateStatuses_)
        promise.set_value(answer);
    lateStatuses_.clear();
    if (SilentStatuses > 0) {
        --SilentStatuses;
        // The promise is stored because destroying it would make the future ready with a
        // broken-promise error instead of leaving it pending.
        silentStatuses_.emplace_back();
        return silentStatuses_.back().get_future();
    }
    // A busy answer does not use up a waiting failure; the next Ready one carries it.
    if (BusyStatuses > 0) {
        --BusyStatuses;
        return Answered(TStatus{QStringLiteral("Busy"), {}, {}});
    }
    TStatus status{QStringLiteral("Ready"), failedCommand_, failedReason_};
    // A failure is reported once, even if its answer is delivered late.
    failedCommand_.clear();
    failedReason_.clear();
    if (LateStatuses > 0) {
        --LateStatuses;
        lateStatuses_.emplace_back(std::promise<TStatus>(), status);
        return lateStatuses_.back().first.get_future();
    }
    return Answered(status);
}

TAnswer<TCellAnswer> TStandIn::Cell(int row, int column)
{
    Record(QStringLiteral("cell R%1C%2").arg(row).arg(column));
    if (!CountOperation())
        return Unanswered<TCellAnswer>();
    // Reading a cell forces the batch in, so its failure shows in the next Ready status.
    if (Batching)
        FoundDeferred();
    if (noReply_.contains({row, column})) {
        silentCells_.emplace_back();
        return silentCells_.back().get_future();
    }
    const TStandInBook* book = ActiveBook();
    if (!book)
        return Answered(TCellAnswer{TCellAnswer::NoTable, {}});
    if (SheetUnreachable)
        return Answered(TCellAnswer{TCellAnswer::NoSheet, {}});
    if (row < 1 || column < 1)
        return Answered(TCellAnswer{TCellAnswer::NoValue, {}});
    // An empty cell is still a Value, with empty text.
    return Answered(TCellAnswer{TCellAnswer::Value, book->Cells.value({row, column})});
}

TAnswer<TFileHold> TStandIn::ReleaseFile(const QString& path)
{
    Record(QStringLiteral("release ") + path);
    if (!CountOperation())
        return Unanswered<TFileHold>();
    for (int i = 0; i < Books.size(); ++i) {
        if (Books[i].Path != path)
            continue;
        if (ModifiedPaths.contains(path))
            return Answered(TFileHold::Modified);
        Books.removeAt(i);
        // Active is an index, so it must follow the removal: removing 0 while 2 is active makes it
        // 1.
        if (Active == i)
            Active = -1;
        else if (Active > i)
            --Active;
        break;
    }
    return Answered(TFileHold::Free);
}

void TStandIn::Disconnect()
{
    // Repeated calls log one entry only.
    if (connected_)
        Record(QStringLiteral("disconnect"));
    connected_ = false;
}

QStringList TStandIn::Commands() const
{
    QStringList commands;
    for (const QString& entry : Log) {
        // Commands start with a bracket; connects, statuses, cell reads and releases do not. The 6
        // characters cut below are "await ".
        if (entry.startsWith(u'['))
            commands << entry;
        else if (entry.startsWith(QStringLiteral("await [")))
            commands << entry.mid(6);
    }
    return commands;
}

const TStandInBook* TStandIn::Book(const QString& name) const
{
    for (const TStandInBook& book : Books)
        if (book.Name == name)
            return &book;
    return nullptr;
}

QString TStandIn::At(const QString& bookName, const QString& a1) const
{
    static const QRegularExpression address(QStringLiteral("^([A-Z]+)(\\d+)$"));
    const auto match = address.match(a1);
    const TStandInBook* book = Book(bookName);
    if (!match.hasMatch() || !book)
        return QStringLiteral("<no cell>");
    int column = 0;
    // Letters count in base 26 from A = 1: "AB" is 1 * 26 + 2 = 28.
    for (const QChar c : match.captured(1))
        column = column * 26 + (c.unicode() - u'A' + 1);
    return book->Cells.value({match.captured(2).toInt(), column});
}

QStringList TStandIn::LogWithout(const QStringList& prefixes) const
{
    QStringList kept;
    for (const QString& entry : Log) {
        const bool drop = std::any_of(prefixes.cbegin(), prefixes.cend(),
                                      [&](const QString& prefix) { return entry.startsWith(prefix); });
        if (!drop)
            kept << entry;
    }
    return kept;
}
