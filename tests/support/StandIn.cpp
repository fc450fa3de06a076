#include "StandIn.h"

#include "excel/Logclient.h"
#include "excel/MacroCommand.h"

#include <QRegularExpression>

namespace {

bool ParseRows(const QString& ref, int& first, int& last)
{
    static const QRegularExpression rows(QStringLiteral("^R(\\d+):R(\\d+)$"));
    const auto match = rows.match(ref);
    if (!match.hasMatch())
        return false;
    first = match.captured(1).toInt();
    last = match.captured(2).toInt();
    return first >= 1 && first <= last;
}

bool ParseCell(const QString& ref, int& row, int& column)
{
    static const QRegularExpression cell(QStringLiteral("^R(\\d+)C(\\d+)$"));
    const auto match = cell.match(ref);
    if (!match.hasMatch())
        return false;
    row = match.captured(1).toInt();
    column = match.captured(2).toInt();
    return row >= 1 && column >= 1;
}

// The command names and how many string arguments each starts with.
const QHash<QString, int>& KnownCommands()
{
    static const QHash<QString, int> known{
        {QStringLiteral("OPEN"), 1},   {QStringLiteral("SAVE.AS"), 1}, {QStringLiteral("SAVE"), 0},
        {QStringLiteral("ACTIVATE"), 1}, {QStringLiteral("SELECT"), 1}, {QStringLiteral("COPY"), 1},
        {QStringLiteral("PASTE"), 1},  {QStringLiteral("FORMULA"), 2}, {QStringLiteral("EDIT.DELETE"), 0},
    };
    return known;
}

} // namespace

TStandIn::TStandIn() = default;
TStandIn::~TStandIn() = default;

TAnswer<TLaunch> TStandIn::Connect(const QString& exeName)
{
    Record(QStringLiteral("connect ") + exeName);
    if (FailStart)
        return Answered(TLaunch{false, Program});
    connected_ = true;
    return Answered(TLaunch{true, Program});
}

void TStandIn::Record(const QString& entry)
{
    Log << entry;
    if (BeforeAnswer)
        BeforeAnswer(entry);
}

bool TStandIn::CountOperation()
{
    ++Operations;
    if (DropAtOperation > 0 && Operations >= DropAtOperation)
        connected_ = false;
    return connected_;
}

bool TStandIn::Matches(const QString& pattern, const QString& command, const QString& name)
{
    return pattern == command || pattern == name;
}

void TStandIn::Refuse(const QString& command, int times, const QString& reason)
{
    refusals_.append({command, times, reason});
}

void TStandIn::FailWhenCarriedOut(const QString& command, const QString& reason)
{
    failures_.append({command, -1, reason});
}

void TStandIn::NoReplyFor(int row, int column)
{
    noReply_.insert({row, column});
}

TAnswer<TTake> TStandIn::Execute(const QString& command, bool awaitCompletion)
{
    Record(awaitCompletion ? QStringLiteral("await ") + command : command);
    if (!CountOperation())
        return Unanswered<TTake>();

    const auto parsed = ParseMacroCommand(command);
    const QString name = parsed ? parsed->Name : QString();
    for (TRule& rule : refusals_) {
        if (rule.Times != 0 && Matches(rule.Command, command, name)) {
            if (rule.Times > 0)
                --rule.Times;
            return Answered(TTake{false, rule.Reason});
        }
    }

    // Known name with string arguments where they are expected.
    QStringList args;
    bool known = parsed && KnownCommands().contains(name);
    if (known) {
        const int strings = KnownCommands().value(name);
        for (int i = 0; i < parsed->Args.size(); ++i) {
            if (i < strings && parsed->Args[i].kind != TMacroArg::Kind::String)
                known = false;
            const TMacroArg& arg = parsed->Args[i];
            args << (arg.kind == TMacroArg::Kind::Number ? QString::number(arg.Number) : arg.Text);
        }
        if (args.size() < strings)
            known = false;
    }
    if (!known)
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
    QString reason;
    for (const TRule& rule : failures_)
        if (Matches(rule.Command, command, name))
            reason = rule.Reason;
    if (reason.isEmpty())
        reason = CarryOut(name, args, command);
    if (batched && ActiveBook() && ActiveBook()->Batched.isEmpty())
        ActiveBook()->Batched = command;
    if (awaitCompletion)
        return Answered(TTake{true, reason});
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
        deferredCommand_ = book->Batched;
        deferredReason_ = QStringLiteral("the workbook was closed");
    }
    Books.removeAt(Active);
    Active = -1;
}

TStandInBook* TStandIn::ActiveBook()
{
    return Active >= 0 && Active < Books.size() ? &Books[Active] : nullptr;
}

QString TStandIn::CarryOut(const QString& name, const QStringList& args, const QString& command)
{
    Q_UNUSED(command);
    if (name == u"OPEN") {
        const QString& path = args[0];
        if (UnreadablePaths.contains(path))
            return QStringLiteral("cannot read ") + path;
        for (int i = 0; i < Books.size(); ++i) {
            if (Books[i].Path == path) {
                Active = i;
                return {};
            }
        }
        Books.append({path, BookNameOf(path), Files.value(path), {}});
        Active = int(Books.size()) - 1;
        return {};
    }
    if (name == u"ACTIVATE") {
        for (int i = 0; i < Books.size(); ++i) {
            if (Books[i].Name == args[0]) {
                Active = i;
                return {};
            }
        }
        return QStringLiteral("no workbook named ") + args[0];
    }

    TStandInBook* book = ActiveBook();
    if (!book)
        return QStringLiteral("no active workbook");
    if (name == u"SAVE.AS") {
        if (UnwritablePaths.contains(args[0]))
            return QStringLiteral("cannot write ") + args[0];
        book->Path = args[0];
        book->Name = OutputBookNameOf(args[0]);
        Files[book->Path] = book->Cells;
        return {};
    }
    if (name == u"SAVE") {
        Files[book->Path] = book->Cells;
        return {};
    }
    int first = 0, last = 0, row = 0, column = 0;
    if (name == u"SELECT") {
        if (ParseCell(args[0], row, column))
            first = last = row;
        else if (!ParseRows(args[0], first, last))
            return QStringLiteral("bad reference");
        selection_ = {first, last};
        return {};
    }
    if (name == u"EDIT.DELETE") {
        // 3: the selected rows go, the rows below move up.
        if (args.value(0) != u"3" || selection_.first < 1)
            return QStringLiteral("bad argument");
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
    if (name == u"COPY") {
        if (!ParseRows(args[0], first, last))
            return QStringLiteral("bad reference");
        clipboard_.clear();
        for (auto it = book->Cells.cbegin(); it != book->Cells.cend(); ++it)
            if (it.key().first >= first && it.key().first <= last)
                clipboard_.insert({it.key().first - first, it.key().second}, it.value());
        clipboardRows_ = last - first + 1;
        return {};
    }
    if (name == u"PASTE") {
        if (!ParseCell(args[0], row, column) || column != 1)
            return QStringLiteral("bad reference");
        if (clipboardRows_ == 0)
            return QStringLiteral("nothing to paste");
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
    if (name == u"FORMULA") {
        if (!ParseCell(args[1], row, column))
            return QStringLiteral("bad reference");
        if (args[0].isEmpty())
            book->Cells.remove({row, column});
        else
            book->Cells.insert({row, column}, args[0]);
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
        silentStatuses_.emplace_back();
        return silentStatuses_.back().get_future();
    }
    if (BusyStatuses > 0) {
        --BusyStatuses;
        return Answered(TStatus{QStringLiteral("Busy"), {}, {}});
    }
    TStatus status{QStringLiteral("Ready"), failedCommand_, failedReason_};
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
    if (connected_)
        Record(QStringLiteral("disconnect"));
    connected_ = false;
}

QStringList TStandIn::Commands() const
{
    QStringList commands;
    for (const QString& entry : Log) {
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
