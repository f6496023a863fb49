#pragma once
// A store's file that was there but could not be read is never written over: the store's
// first rewrite moves it aside, and without a free name to move it to no rewrite happens.
#include <string>

class CUnreadFile {
public:
    // aside: the full path the file is expected to go to (the name the operator was told),
    // empty when none was free then. The name is settled at the rewrite: that one when it is
    // still free, else the first free one of FreeAsidePath.
    void KeepAside(const std::string& aside)
    {
        m_pending = true;
        m_aside = aside;
    }
    void Forget()
    {
        m_pending = false;
        m_aside.clear();
    }
    bool IsPending() const { return m_pending; }

    // True when the store may write path now, or could once the file is moved aside.
    bool CanClearWay(const std::string& path) const;
    // True when the store may write path now.
    bool ClearWay(const std::string& path);

    // The first of path + ".unread", ".unread2" ... ".unread99" that nothing is at; empty
    // when all are taken.
    static std::string FreeAsidePath(const std::string& path);

private:
    bool m_pending = false;
    std::string m_aside;
};
