/*
 * Sets an environment variable on construction, and on destruction puts the old value back, or
 * unsets the variable if it had none.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Stands in for an environment variable while it lives.
class TVariable
{
public:
    TVariable(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~TVariable()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    TVariable(const TVariable&) = delete;
    TVariable& operator=(const TVariable&) = delete;

private:
    // Only the pointer is kept, so the characters must outlive the object.
    const char* name_;
    QByteArray old_;
    bool had_;
};
