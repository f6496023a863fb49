/*
 * Links a sonar interface to the main frame's window and to a packet sink. Start ties the manager
 * to a parent window and a sink, the packet and sync calls hand what arrives to that sink, and
 * Stop takes the sink away again. The hidden window is created once and outlives Stop, so a later
 * Start just renews the parent and the sink. The sink pointer is atomic because the forwarding
 * calls may come from other threads.
 */
#include "sonar/SonarManager.h"

#include "app/kit/MessageArgs.h"
#include "recording/DataManager.h"

#include <cstring>

CSonarManager::CSonarManager() : m_name(new char[kNameSize])
{
    std::strcpy(m_name.get(), "Generic Sonar");
}

CSonarManager::~CSonarManager()
{
    SetSink(nullptr);
    DestroyHandle();
}

BOOL CSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    HWND parentHandle = parent ? parent->GetSafeHwnd() : nullptr;
    if (!parentHandle)
        return 0;
    if (!m_windowCreated) {
        if (!CreateHandle())
            return 0;
        m_windowCreated = true;
    }
    m_parent = parentHandle;
    SetSink(sink);
    // Set last: with release order, a thread that reads true through IsStarted also sees the
    // parent and sink stored above.
    m_started.store(true, std::memory_order_release);
    return 1;
}

BOOL CSonarManager::Stop()
{
    m_started.store(false, std::memory_order_release);
    SetSink(nullptr);
    return 1;
}

void CSonarManager::SetName(const char* text)
{
    if (!text)
        return;
    std::strncpy(m_name.get(), text, kNameSize - 1);
    m_name[kNameSize - 1] = '\0';
}

LRESULT CSonarManager::SendToParent(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!m_parent || !IsWindow(m_parent))
        return 0;
    return ::SendMessage(m_parent, msg, wParam, lParam);
}

void CSonarManager::PostToParent(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (m_parent)
        ::PostMessage(m_parent, msg, wParam, lParam);
}

int CSonarManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    CSDSCallback* sink = GetSink();
    if (!header || !payload || !sink)
        return 0;
    return sink->AddSDSPacket(header, payload);
}

void CSonarManager::OnSDSSynced()
{
    // One load serves both the test and the call, so a concurrent Stop cannot turn the pointer
    // null between them.
    if (CSDSCallback* sink = GetSink())
        sink->OnSDSSynced();
}

void CSonarManager::OnSDSSyncLost()
{
    if (CSDSCallback* sink = GetSink())
        sink->OnSDSSyncLost();
}

void CSonarManager::OnSDSError()
{
    if (CSDSCallback* sink = GetSink())
        sink->OnSDSError();
}

CSDSCallback* CSonarManager::SinkFromDataManager(CDataManager* dataManager)
{
    // A derived-to-base conversion the compiler checks, whatever the data manager's layout.
    return dataManager;
}

CSDSCallback* CSonarManager::SinkFromMessage(WPARAM wParam)
{
    return SinkFromDataManager(MsgW<WM_VORN_SETDATAMANAGER>(wParam));
}
