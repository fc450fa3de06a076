#pragma once

// The name a sentence gives a file's or a socket's owner.

#include <QString>

#include <pwd.h>
#include <sys/types.h>
#include <vector>

// The login name of uid, or its number where no account names it.
inline QString UserName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}
