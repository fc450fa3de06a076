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

// A silent error: it ends the handler like any other, but the error box
// shows nothing (the job was given up on purpose).
class EAbort : public Exception
{
public:
    EAbort() : Exception(QString()) {}
};
