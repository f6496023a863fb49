/*
 * Receives a sonar's packet stream over UDP and passes it to the sink once a SYNC packet has been
 * seen. AddSDSPacket records the arrival of SYNC packets in atomics, and CheckLink, run by a
 * timer, turns their age into the reported link state. Start opens the window, reads the settings
 * file, listens, and only then marks the sonar as started; Stop undoes this and returns the link
 * state to not connected. Settings requests are kept and reported without being sent.
 */
#include "sonar/ReceiveOnlyEthernetSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "data/ReferenceTime.h"
#include "data/SyncRecord.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "settings/IniFile.h"

#include <cerrno>
#include <filesystem>

CReceiveOnlyEthernetSonarManager::CReceiveOnlyEthernetSonarManager()
{
    SetName("Velkin System");
}

CReceiveOnlyEthernetSonarManager::~CReceiveOnlyEthernetSonarManager()
{
    // Stop returns early if the sonar was not started, so the link is closed here as well; its
    // threads call into this object and must end before the members go.
    Stop();
    m_data.Close();
}

void CReceiveOnlyEthernetSonarManager::ReadSettingsFromFile()
{
    const std::string path = (std::filesystem::path(GetCurrentFolder()) / kIniFile).string();
    m_dataPort = GetPrivateProfileInt("SDS OVER UDP", "SERVER PORT", 1409, path);
    // Any value other than 1 turns simple mode off; a missing entry leaves it on.
    m_simpleMode = GetPrivateProfileInt("MODE", "SIMPLE MODE", 1, path) == 1;
    TRACE("ReadSettingsFromFile: SDS OVER UDP > SERVER PORT = %d\n", m_dataPort);
    TRACE("ReadSettingsFromFile: MODE > SIMPLE MODE = %d\n", m_simpleMode ? 1 : 0);
}

BOOL CReceiveOnlyEthernetSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (IsStarted())
        return 1;
    // Counts as started only once the link listens.
    if (!OpenWindow(parent, sink))
        return 0;
    m_haveFrequencies = m_haveVersion = m_haveTransducers = false;
    m_syncSeen.store(false);
    m_synchronised.store(false);
    ReadSettingsFromFile();

    // With 0 no sender is chosen yet; AddSDSPacket fixes it at the first SYNC that has a sender
    // address.
    m_data.SetSourceFilter(0);
    if (!m_data.Listen(m_dataPort)) {
        // Taken first, before the message box code can change errno.
        const unsigned error = static_cast<unsigned>(errno);
        platform::MessageBox(platform::Format("SDS UDP create failed.  Error: %u", error).c_str(), GetName(),
                             platform::MB_OK | platform::MB_ICONERROR);
        SetSink(nullptr);
        return 0;
    }
    m_data.SetCallback(this);
    ResetCaps();
    // The first expiry comes 4 s after the start.
    m_lastSyncTime.store(platform::GetTickCount64() + 2000);

    // Reports carry the operator's settings: the main window saves every one of them.
    if (LRESULT master = SendToParent(WM_VORN_GETSONARSETTINGS)) {
        const CSonarSettings* settings = MsgResult<WM_VORN_GETSONARSETTINGS>(master);
        m_requested = *settings;
        m_current = *settings;
    }
    SetTimer(kReplyTimer, 10);
    SetTimer(kLinkTimer, 1001);
    SetTimer(kSettingsTimer, 22);
    // OpenWindow ended the base class's started state again; this call sets it for good.
    CSonarManager::Start(parent, sink);
    // The copied settings bring a link state of their own, which says nothing about this link.
    m_requested.LinkState = SONAR_NOT_CONNECTED;
    m_current.LinkState = SONAR_NOT_CONNECTED;
    NotifySettings();
    return 1;
}

BOOL CReceiveOnlyEthernetSonarManager::Stop()
{
    if (!IsStarted())
        return 1;
    KillTimers();
    // Joins the receive and dispatch threads: no packet arrives after this.
    m_data.Close();
    m_requested.LinkState = SONAR_NOT_CONNECTED;
    m_current.LinkState = SONAR_NOT_CONNECTED;
    NotifySettings();
    // Goes past the sentence sonar's Stop, which would send a last SET and a RESET; there is no
    // command link to carry them.
    return CSonarManager::Stop();
}

void CReceiveOnlyEthernetSonarManager::CheckLink()
{
    const std::uint64_t now = platform::GetTickCount64();
    // With the last SYNC at 5000 the link still counts at 7000 and is lost from 7001. In simple
    // mode the age is not looked at.
    if (!m_simpleMode && now > m_lastSyncTime.load() + kSyncTimeoutMs) {
        if (m_current.LinkState != SONAR_NOT_CONNECTED) {
            m_current.LinkState = SONAR_NOT_CONNECTED;
            NotifySettings();
        }
        // Clearing both flags makes AddSDSPacket hold packets back until the next SYNC. The source
        // filter stays, so the stream has to resume from the same sender.
        m_synchronised.store(false);
        m_syncSeen.store(false);
        ResetCaps();
    } else if (m_simpleMode || m_synchronised.load()) {
        m_current.LinkState = SONAR_CONNECTED;
        NotifySettings();
    }
    // Nothing here learns the version, so this never completes; kept for the towfish kind.
    if (!m_capsComplete && CapabilitiesKnown()) {
        m_capsComplete = true;
        SendCaps();
    }
}

void CReceiveOnlyEthernetSonarManager::KillTimers()
{
    KillTimer(kReplyTimer);
    KillTimer(kLinkTimer);
    KillTimer(kSettingsTimer);
}

BOOL CReceiveOnlyEthernetSonarManager::ApplySettings(const CSonarSettings* request)
{
    if (!request)
        return 0;
    // A repeated request counts as accepted and leaves m_current alone.
    if (m_requested.IsEqual(*request))
        return 1;
    // Stores the request in m_requested, which the comparison above uses next time.
    CSentenceSonarManager::ApplySettings(request);
    // Nothing is sent to the sonar; the reports carry the request with our link state.
    const int link = m_current.LinkState;
    m_current = *request;
    m_current.LinkState = link;
    return 1;
}

int CReceiveOnlyEthernetSonarManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return 0;
    if (header->tag == SDS_TAG_SYNC) {
        CSyncRecord sync;
        // Only the stream clock needs a readable record; a SYNC that cannot be read still counts
        // as a sign of life.
        if (sync.FromPacket(header, payload))
            SetStreamClockFromSync(&sync);
        m_lastSyncTime.store(platform::GetTickCount64());
        m_synchronised.store(true);
        m_syncSeen.store(true);
        // The first sender of a synchronised stream holds until the stop.
        if (m_data.GetSourceFilter() == 0 && m_data.HasSenderAddress()) {
            const DWORD a = m_data.GetSenderAddress();
            m_data.SetSourceFilter(a);
            TRACE("CReceiveOnlyEthernetSonarManager - data stream from %u.%u.%u.%u\n", (a >> 24) & 255u,
                  (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
        }
    }
    // Even in simple mode nothing passes before the first SYNC. That SYNC itself does, as its
    // flags are set above. Packets held back also return 1.
    if ((m_simpleMode || m_synchronised.load()) && m_syncSeen.load())
        CSonarManager::AddSDSPacket(header, payload);
    return 1;
}

void CReceiveOnlyEthernetSonarManager::OnTimer(UINT_PTR id)
{
    if (id == kLinkTimer)
        CheckLink();
    else if (id == kSettingsTimer)
        ReportPendingSettings();
}
