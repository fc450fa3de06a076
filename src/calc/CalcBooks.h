#pragma once

// The command interpreter over UNO: the open workbooks, the channel's own
// active book, the remembered copy, deferred writes and pastes, cached reads.
// Its parts: CalcWorkbook (a book), CalcBatch (carrying out what is
// deferred), CalcPaste (the paste planner), CalcWrite (the cell writer),
// CalcRead (the row reader), CalcStore (storing, format limits).
// Not thread-safe: the channel lets one thread at a time in (see CalcChannel.cpp).

#include "calc/CalcCommand.h"
#include "calc/CalcOffice.h"


#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace calc {

struct TBook;

// Whether a store may still put its file in place, and how many did. The
// caller's thread cancels, the worker's stores look: a store's rename and
// the count happen under the mutex, so once a cancel holds it no store
// lands any more.
struct TStoreGate
{
    std::mutex Mutex;
    bool Cancelled = false;
    quint64 Landed = 0;
};

// What became of a command: empty Command when it was carried out, else the
// command text that failed (a deferred one may fail later) and why.
struct TOutcome
{
    QString Command;
    QString Reason;
    bool Ok() const { return Command.isEmpty(); }
};

class TBooks
{
public:
    explicit TBooks(bool headless);
    ~TBooks();

    // The office to work in (after a connect); Reset forgets everything of it.
    void Attach(const Reference<css::frame::XDesktop2>& desktop);
    // Books closed in the office by a call of the channel's own: the office
    // tells their end later, on a thread of its own.
    void ForgetClosed();
    void Reset();
    // The profile of the office worked in and the folders of this program's
    // other profiles: their lock files may be stale (CalcLocks.h).
    void SetProfiles(const QString& current, const QStringList& ownRoots);
    // The office program for helper offices, and when they help: a PDF of
    // partsFrom pages or more is made in parts, parts at once (0: by cores).
    void SetPdfParts(const QString& program, int parts, int partsFrom)
    {
        program_ = program;
        pdfParts_ = parts;
        pdfPartsFrom_ = partsFrom;
    }

    // Carries the command out when that needs no office call; nullopt when
    // it does (then Run it on the worker).
    std::optional<TOutcome> TryInline(const TCommand& command, const QString& text);
    TOutcome Run(const TCommand& command, const QString& text);

    std::optional<TCellAnswer> TryCell(int row, int column);
    // The outcome names a deferred command whose flush failed before the read.
    TCellAnswer Cell(int row, int column, TOutcome& flushed);

    // The sheet worked on in the open book loaded from path (an output made
    // from it included), or empty when none is open.
    OUString SheetOfFile(const QString& path);

    bool HasDeferred() const;
    // After a pause: carry out what was deferred, bring the active book forward.
    TOutcome Idle();
    // Carries out what is deferred, for every book; the first failure.
    TOutcome Carry();
    // Carrying out behind (headless only): the one book with deferred work
    // hands it, with a copy of the book's state, to a thread of its own, so
    // that the next batch is handed over meanwhile; false when that cannot
    // be (windows, more than one book), and nothing started. Every other
    // call into the office waits for it first (JoinBehind), but reads of
    // another book and measures, which may go on beside it.
    bool CarryBehind();
    bool Behind() const { return behind_.joinable(); }
    // Whether the active book is the one carried out behind.
    bool ActiveBehind() const { return Behind() && active_ == behindBook_; }
    // Waits for the batch carried out behind and gives its book back its
    // state (what is in place, what the steps cost); its first failure.
    // lost: the office went away meanwhile.
    // carriedNs: the time it took.
    TOutcome JoinBehind(bool& lost, qint64* carriedNs = nullptr);
    TStoreGate& Gate() { return storeGate_; }

private:
    TOutcome NoActive(const QString& text);
    QString ReasonOf(const TCommand& command, const QString& technical) const;
    std::shared_ptr<TBook> Find(const QString& name) const;
    std::shared_ptr<TBook> FindPath(const QString& path) const;
    void Refresh();
    std::shared_ptr<TBook> Adopt(const Reference<css::frame::XModel>& model);
    void Activated(TBook& book);
    TOutcome Open(const QString& path, const QString& text);
    // Why a book of this name may not be opened or saved beside the open
    // ones (one of them may be except), or empty.
    QString SecondOfName(const QString& name, const TBook* except) const;
    // Storing (CalcStore.cpp).
    TOutcome SaveAs(const QString& path, const QString& text);
    TOutcome Save(const QString& text);
    TOutcome Store(TBook& book, const QString& path, const QString& text, bool rename);
    QString Unwritable(const TBook& book, const QString& path) const;
    QString WorkingFile(const QString& name);
    TOutcome ExportPdf(TBook& book, const QString& text);
    void Front(TBook& book);
    TOutcome DeleteRows(const QString& text);

    bool headless_;
    // The batch carried out behind: its book, the copy it works on, its outcome.
    std::thread behind_;
    std::shared_ptr<TBook> behindBook_;
    std::unique_ptr<TBook> behindCopy_;
    TOutcome behindOutcome_;
    bool behindLost_ = false;
    qint64 behindNs_ = 0;
    QString profile_;
    QStringList ownRoots_;
    QString program_;
    int pdfParts_ = 0, pdfPartsFrom_ = 0;
    Reference<css::frame::XDesktop2> desktop_;
    std::vector<std::shared_ptr<TBook>> books_;   // most recently used last
    std::shared_ptr<TBook> active_;
    bool frontWanted_ = false;
    // What the last COPY named.
    std::weak_ptr<TBook> copyBook_;
    int copyFirst_ = 0, copyLast_ = 0;   // 0-based rows
    // What the last SELECT named.
    std::weak_ptr<TBook> selectBook_;
    int selectFirst_ = 0, selectLast_ = 0;   // 0-based rows
    // Private working copies of the outputs kept in the office, a folder each.
    std::unique_ptr<QTemporaryDir> workDir_;
    int workFiles_ = 0;
    TStoreGate storeGate_;
};

} // namespace calc
