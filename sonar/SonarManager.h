#pragma once
// Base of every sonar interface: a hidden window that receives its timers and the messages
// the main frame relays to it, and a packet sink that passes the transports' packets on to
// the manager's own sink (the data manager).
#include "data/SDSCallback.h"
#include "platform/Wnd.h"

#include <atomic>
#include <memory>

class CDataManager;

// Link states, carried in the CSonarSettings a manager reports.
constexpr int SONAR_NOT_CONNECTED = 0;
constexpr int SONAR_DISCOVERY = 1;      // link up, no synchronised data yet
constexpr int SONAR_CONNECTED = 2;      // synchronised data; settings accepted
constexpr int SONAR_ERROR = -1;         // a command was not acknowledged in time
constexpr int SONAR_LINK_ERROR = -2;    // the transport failed

class CSonarManager : public CWnd, public CSDSCallback {
public:
    static constexpr int kNameSize = 1024;

    CSonarManager();
    ~CSonarManager() override;

    // 0 for a parent without a window; otherwise creates the hidden window on the first
    // call, stores the sink (may be null) and marks the manager started.
    virtual BOOL Start(CWnd* parent, CSDSCallback* sink);
    // Clears the started flag and the sink.
    virtual BOOL Stop();

    const char* GetName() const { return m_name.get(); }
    // No effect for null; cut to 1023 characters.
    void SetName(const char* text);
    bool IsStarted() const { return m_started.load(std::memory_order_acquire); }

    // To the parent window (the main frame); 0 / nothing when it has no window.
    LRESULT SendToParent(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    void PostToParent(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // CSDSCallback: forwarded to the sink when one is set (any thread).
    int AddSDSPacket(const SDSHeader* header, const void* payload) override;
    void OnSDSSynced() override;
    void OnSDSSyncLost() override;
    void OnSDSError() override;

    CSDSCallback* GetSink() const { return m_sink.load(std::memory_order_acquire); }

    // The data manager as messages carry it (WM_VORN_SETDATAMANAGER), as a packet sink.
    static CSDSCallback* SinkFromDataManager(CDataManager* dataManager);
    static CSDSCallback* SinkFromMessage(WPARAM wParam);

protected:
    void SetSink(CSDSCallback* sink) { m_sink.store(sink, std::memory_order_release); }
    HWND GetParentHandle() const { return m_parent; }

private:
    std::unique_ptr<char[]> m_name;
    std::atomic<bool> m_started{false};
    bool m_windowCreated = false;
    std::atomic<CSDSCallback*> m_sink{nullptr};
    HWND m_parent = nullptr;
};
