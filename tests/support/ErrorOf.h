#pragma once

#include "base/Exception.h"

#include <QString>

#include <functional>

// The message of the error that action raises, or "" when it raises none.
inline QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& error) {
        return error.Message;
    }
    return {};
}
