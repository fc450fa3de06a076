#pragma once

#include "excel/Channel.h"

#include <chrono>
#include <optional>

// The value of a request's answer, or nothing when it is not answered within
// timeout or answered by an exception.
template <class T>
std::optional<T> Await(TAnswer<T> future, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    if (future.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    try {
        return future.get();
    } catch (...) {
        return std::nullopt;
    }
}
