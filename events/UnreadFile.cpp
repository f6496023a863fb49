#include "events/UnreadFile.h"

#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/XmlWriter.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// Anything there, a dangling link too; a name that cannot be looked at is not free either.
bool IsTaken(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

} // namespace

std::string CUnreadFile::FreeAsidePath(const std::string& path)
{
    for (int n = 1; n < 100; ++n) {
        const std::string aside = path + (n == 1 ? std::string(".unread") : platform::Format(".unread%d", n));
        if (!IsTaken(aside))
            return aside;
    }
    return std::string();
}

bool CUnreadFile::CanClearWay(const std::string& path) const
{
    return !m_pending || !FreeAsidePath(path).empty();
}

bool CUnreadFile::ClearWay(const std::string& path)
{
    if (!m_pending)
        return true;
    // Names are taken by others between the look and the move: each taken one gives way to
    // the next free one.
    std::string aside = !m_aside.empty() && !IsTaken(m_aside) ? m_aside : FreeAsidePath(path);
    for (int attempt = 0; attempt < 100 && !aside.empty(); ++attempt) {
        if (xmldoc::MoveAside(path, aside)) {
            if (aside != m_aside)
                TRACE("CUnreadFile::ClearWay - \"%s\" kept as \"%s\"\n", path.c_str(), aside.c_str());
            Forget();
            return true;
        }
        if (!IsTaken(aside))
            return false;
        aside = FreeAsidePath(path);
    }
    return false;
}
