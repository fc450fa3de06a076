#pragma once

#include <QString>

#include <memory>

class TOutputLock;

// The output file of a connect: checks made before anything is opened, and
// how an earlier output at its path is put aside.

// Whether the office can save a workbook under this name (.xls, .xlsx, .ods,
// or .pdf, any case).
bool SavableOutputName(const QString& path);

// Raises the refusal for an output path that names the address workbook or
// the template, that the office cannot save, or an earlier file there that
// is write-protected.
void CheckOutputPath(const QString& out, const QString& addr, const QString& pattern);

// One job's hold on its output path, across processes (windows and batch
// runs alike): a lock file beside the output, kept for the object's life.
// Taking it first settles what a job on that output left when it was
// killed: a file kept aside goes back to its path (or to the trash when the
// path holds that job's new output), and its store folders are removed.
class TOutputClaim
{
public:
    // Raises the refusal, naming the output, when another job holds it, or
    // a lock file of no job that this user may not remove stands there
    // (naming that file and its owner). An output folder where no lock can
    // be made (it does not exist, say) is left to the store to refuse.
    explicit TOutputClaim(const QString& path);
    ~TOutputClaim();
    TOutputClaim(const TOutputClaim&) = delete;
    TOutputClaim& operator=(const TOutputClaim&) = delete;

    // What settling the leftovers did, in a sentence; empty when nothing was left.
    QString Note() const { return note_; }
    // Whether path, however it is written (a relative path, a folder through
    // a link), is the output this claim holds: its lock file is the one held.
    bool Covers(const QString& path) const;

private:
    std::unique_ptr<TOutputLock> lock_;
    QString note_;
};

// The earlier output at a path while a store may replace it. It keeps its
// path: a second name for it is made in a folder of its own beside it (a
// hard link; where none can be made, it is renamed there and its path is
// empty meanwhile), with a name nobody can guess, made by this job alone
// and reached through descriptors. Settle() then looks at the path: when it
// holds another file now, the earlier one goes to the trash (deleted where
// there is no trash), in place of what an earlier job sent there for the
// same path; else it is back under its name alone, byte for byte.
class TEarlierOutput
{
public:
    explicit TEarlierOutput(const QString& path);
    ~TEarlierOutput();   // settles, if not yet done
    TEarlierOutput(const TEarlierOutput&) = delete;
    TEarlierOutput& operator=(const TEarlierOutput&) = delete;

    enum class TFate {
        None,      // no earlier file at the path
        Kept,      // it is at its path, unchanged
        Trashed,   // replaced: it is in the trash
        Deleted,   // replaced, and there is no trash
        Aside      // replaced, and it could not be moved to the trash: it stays aside
    };
    TFate Settle();
    // Where it is after Settle(): its path, its place in the trash, or aside.
    QString Where() const { return where_; }

    // A second name of the file at path as earlier versions made it (now
    // the folder's name has a random part); a job's leftovers under either
    // are settled when the next job takes the output.
    static QString AsideOf(const QString& path);

private:
    struct THold;   // the output's folder and the folder aside, held open
    std::unique_ptr<THold> hold_;
    QString path_;
    bool aside_ = false;   // a second name waits to be settled
    TFate fate_ = TFate::None;
    QString where_;
};

// What became of the earlier output, for the job's report: empty when
// there was none or it is still at its path.
QString EarlierFateText(TEarlierOutput::TFate fate, const QString& where);
