#include "events/UnreadFile.h"

#include "recording/XmlWriter.h"

bool CUnreadFile::ClearWay(const std::string& path)
{
    if (!m_pending)
        return true;
    if (m_aside.empty() || !xmldoc::MoveAside(path, m_aside))
        return false;
    Forget();
    return true;
}
