#pragma once

#include <QString>
#include <exception>

// An error that carries the message shown to the user in the error box.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : Message(std::move(message)), utf8_(Message.toUtf8()) {}
    const char* what() const noexcept override { return utf8_.constData(); }

    QString Message;

private:
    QByteArray utf8_;
};

// The error box text: the message, with "." appended when its last
// character comes after "." in code-page order. In the 8-bit code page every
// letter and digit, Latin or not, sorts after "."; blanks, quotes and closing
// brackets sort before it.
inline QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

// A silent error: it ends the handler like any other, but the error box
// shows nothing (the job was given up on purpose).
class EAbort : public Exception
{
public:
    EAbort() : Exception(QString()) {}
};

// What went wrong, as a value: callers decide by its kind and row, never by
// the words of its text.
struct TFailure
{
    enum class Kind {
        Job,             // a check of the job itself (paths, rows, formats)
        NotLaunched,     // the spreadsheet could not be started or reached
        NotConnected,    // no conversation when an operation began
        Lost,            // the conversation ended while an operation waited
        NotResponding,   // no readiness, or no answer in time
        Refused,         // a command the spreadsheet did not take or carry out
        NoTable,         // a cell read found no active sheet
        NoSheet,         // a cell read could not reach the active sheet
        Abandoned,       // the conversation was given up on purpose (the program closes)
    };
    Kind kind = Kind::Job;
    QString Command;   // the command it arose at; empty when none
    int Row = 0;       // the output row a refused cell write or paste named; 0: none
    QString Text;      // the message, as the error box shows it (before its ".")
    QString Reason;    // Refused: the spreadsheet's reason, when it gave one
};

// An error of the spreadsheet link, carrying its failure.
class ELinkError : public Exception
{
public:
    explicit ELinkError(TFailure failure) : Exception(failure.Text), Failure(std::move(failure)) {}
    TFailure Failure;
};
