#pragma once
// A store's file that was there but could not be read is never written over: the store's
// first rewrite moves it aside, and without a name to move it to no rewrite happens.
#include <string>

class CUnreadFile {
public:
    // aside: the full path the file goes to; empty refuses every rewrite.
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
    const std::string& GetAsidePath() const { return m_aside; }

    // True when the store may write path now.
    bool ClearWay(const std::string& path);

private:
    bool m_pending = false;
    std::string m_aside;
};
