/*
 * Runs a sonar link with two sides: packets arriving through AddSDSPacket are inspected, some are
 * rewritten, and they go on to the base class, while text commands leave over TCP. Start has to
 * learn the sender's address from the stream before it can open the command connection. CheckLink
 * then moves the link state between not connected, discovery and connected, judging by times and
 * flags that packet handling sets. Pressure packets yield the depth written into fathometer
 * packets, and fathometer packets yield the altitude used beside that depth. Packet handlers share
 * atomics with the window's thread and post to it whatever needs a message box, the settings file
 * or the dialog.
 */
#include "sonar/ZellTowfishSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "data/SDSPayloads.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <thread>

namespace {

constexpr int kCommandEvents = 0x1 | 0x2;  // read and write events

float Finite(float v)
{
    // Turns NaN and infinities into the one marker for a missing reading, so later tests need to
    // know only that marker.
    return std::isfinite(v) ? v : NO_VALUE;
}

// Header checks the transport may not have made (a packet cut from one datagram is judged
// by its header alone); header and payload need not be adjacent.
bool IsPacketValid(const SDSHeader* h, const void* payload)
{
    // The header comes first because its length decides how many payload bytes the checksum reads.
    if (!IsSDSHeaderValid(h))
        return false;
    // A SYNC packet, or one whose stored data checksum is 0, passes without its payload being
    // summed.
    return h->tag == SDS_TAG_SYNC || h->dataChecksum == 0 || h->dataChecksum == SDSChecksum(payload, h->length);
}

// A copy of the packet (header then payload) for rewriting.
std::vector<BYTE> CopyPacket(const SDSHeader* h, const void* payload)
{
    // The size comes from the header's own length, so callers run IsPacketValid before copying.
    std::vector<BYTE> packet(SDS_HEADER_SIZE + h->length);
    std::memcpy(packet.data(), h, SDS_HEADER_SIZE);
    std::memcpy(packet.data() + SDS_HEADER_SIZE, payload, h->length);
    return packet;
}

void Restamp(std::vector<BYTE>& packet)
{
    // Has to follow the last change to the payload, or the checksums would describe the old bytes.
    auto* h = reinterpret_cast<SDSHeader*>(packet.data());
    SDSSetChecksums(h, packet.data() + SDS_HEADER_SIZE, true);
}

bool Expired(std::uint32_t now, std::uint32_t then)
{
    // Unsigned subtraction survives the clock's wrap: now 5 and then 0xFFFFFFFB differ by 10,
    // which is not expired. A "then" later than "now" gives a huge difference and counts as
    // expired. Exactly 10000 ms is still in time.
    return static_cast<std::uint32_t>(now - then) > CZellTowfishSonarManager::kExpiryMs;
}

} // namespace

CZellTowfishSonarManager::StatusDialogFactory& CZellTowfishSonarManager::Factory()
{
    // Being local to the function, the factory is constructed on first use, whatever order static
    // objects are initialised in.
    static StatusDialogFactory factory;
    return factory;
}

void CZellTowfishSonarManager::SetStatusDialogFactory(StatusDialogFactory factory)
{
    Factory() = std::move(factory);
}

CZellTowfishSonarManager::CZellTowfishSonarManager()
{
    m_ini.SetFile(kIniFile, GetCurrentFolder());
    SetName(kDisplayName);
}

CZellTowfishSonarManager::~CZellTowfishSonarManager()
{
    Stop();
    // Stop returns early when the manager is not started, so the join is repeated here: the
    // connecting thread writes to m_connectDone and must end before the members go.
    JoinReconnect();
    m_dialogWindow.store(nullptr);
    m_dialog.reset();
}

// Gives 0,1 for mode 1, then 1,0 for mode 2, 0,0 for mode 3 and 1,1 for anything else.
void CZellTowfishSonarManager::ChannelSwitches(int mode, int* first, int* second)
{
    *first = (mode == 1 || mode == 3) ? 0 : 1;
    *second = (mode == 2 || mode == 3) ? 0 : 1;
}

std::string CZellTowfishSonarManager::BuildSettingsCommand(const CSonarSettings& s)
{
    // The HF mode drives channels 0 and 2, the LF mode channels 1 and 3. HF mode 1 with LF mode 3
    // gives ch0=0, ch1=0, ch2=1, ch3=0.
    int ch0, ch2, ch1, ch3;
    ChannelSwitches(s.GetHFChannelMode(), &ch0, &ch2);
    ChannelSwitches(s.GetLFChannelMode(), &ch1, &ch3);
    return platform::Format("snr ,rng0=%0.1f,rng1=%0.1f,rng2=%0.1f,rng3=%0.1f,rngd0=%0.1f,rngd1=%0.1f,rngd2=%0.1f,"
                            "rngd3=%0.1f,dataon=%d,txon=%d,ch0=%d,ch1=%d,ch2=%d,ch3=%d\n\r",
                            s.HFRange, s.LFRange, s.HFRange, s.LFRange, s.HFRangeDelay, s.LFRangeDelay,
                            s.HFRangeDelay, s.LFRangeDelay, s.DataOn, s.TXOn, ch0, ch1, ch2, ch3);
}

std::string CZellTowfishSonarManager::BuildTimeCommand(std::int64_t seconds)
{
    return platform::Format("time,%lld\n\r", static_cast<long long>(seconds));
}

DWORD CZellTowfishSonarManager::PackVersion(int major, int minor, int build)
{
    // Each part keeps its low 8 bits: 1, 2, 3 packs to 0x010203, and a part of 300 becomes 44.
    return static_cast<unsigned>((major & 255) << 16 | (minor & 255) << 8 | (build & 255));
}

BOOL CZellTowfishSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (IsStarted())
        return 1;
    if (!CSonarManager::Start(parent, sink))
        return 0;
    // The window exists now; the receive-only start marks the manager started.
    CSonarManager::Stop();

    // Stop destroys the dialog, so a new start makes a fresh one. The atomic pointer publishes it
    // to the packet handlers, which do not touch the unique_ptr.
    if (!m_dialog && Factory()) {
        m_dialog = Factory()(this);
        m_dialogWindow.store(m_dialog.get());
    }

    m_ini.SetFile(kIniFile, GetCurrentFolder());
    float offset = NO_VALUE;
    if (!m_ini.ReadFloat("PRESSURE", "ZERO OFFSET", &offset, "1.01325"))
        offset = 1.01325f;
    // A non-finite offset in the file becomes NO_VALUE, and HandlePressure then computes no depth
    // until a zero reading is accepted.
    m_zeroOffset.store(Finite(offset));
    // A request left over from an earlier run must not zero on the first packet of this one.
    m_zeroRequest.store(false);

    // Data reception has to be running before LearnAddress, which waits for the first sender.
    if (!CReceiveOnlyEthernetSonarManager::Start(parent, sink))
        return 0;

    const bool learnt = LearnAddress();
    if (!learnt || !ConnectCommandLink()) {
        TRACE("CZellTowfishSonarManager::Start - %s\n",
              learnt ? "the command connection could not be made" : "no data from the towfish");
        // Nothing of a failed start stays open; the main window then gives up the interface.
        Stop();
        SendToParent(WM_VORN_SELECTSONARINTERFACE, 99, 0);
        return 0;
    }

    // Status packets seen while the address was being learnt are forgotten, so the next ones are
    // posted to the dialog again.
    m_subType4Seen.store(false);
    m_statusSeen.store(false);
    // Stored 5 s ahead, and CheckLink adds another 5 s. For a start at tick 20000 the value is
    // 25000, and without any status the link counts as lost only after 30000.
    const std::uint64_t later = platform::GetTickCount64() + kStatusTimeoutMs;
    m_lastStatusTime.store(later);
    m_lastTowfishSync.store(later);
    SendCommand(kPowerOn);
    return 1;
}

bool CZellTowfishSonarManager::LearnAddress()
{
    // The data link takes its sender from the first datagram that begins a valid packet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAddressWaitMs);
    // Holds the calling thread for up to kAddressWaitMs, looking again every 10 ms.
    while (!m_data.HasSenderAddress() && std::chrono::steady_clock::now() < deadline) {
        ServePendingSends();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked again after the loop, so an address that arrived right at the deadline still counts.
    if (!m_data.HasSenderAddress())
        return false;
    const DWORD a = m_data.GetSenderAddress();
    // From here other senders are dropped and counted, and commands go only there.
    m_data.SetSourceFilter(a);
    m_address = platform::Format("%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
    TRACE("CZellTowfishSonarManager - towfish at %s\n", m_address.c_str());
    return true;
}

bool CZellTowfishSonarManager::ConnectCommandLink()
{
    // An attempt still running in the background is ended first, so its late result cannot replace
    // the client made here.
    JoinReconnect();
    m_command = std::make_unique<CTCPClient2>();
    return m_command->Connect(m_address.c_str(), m_commandPort, kCommandEvents, 0) && m_command->IsConnected();
}

void CZellTowfishSonarManager::StartReconnect()
{
    // Joinable also covers an attempt that has finished but is not yet collected, so m_pending is
    // not replaced while the thread may still use its client.
    if (m_connector.Joinable())
        return;
    m_pending = std::make_unique<CTCPClient2>();
    // Cleared before the thread starts; a leftover true would make CollectReconnect join a running
    // attempt and wait for it.
    m_connectDone.store(false);
    CTCPClient2* client = m_pending.get();
    // Host and port are copied, so the thread does not read those members. The raw client pointer
    // stays valid because m_pending is released only after the join. The done flag is set last,
    // whether or not the connection succeeded.
    m_connector.Start([this, client, host = m_address, port = m_commandPort] {
        client->Connect(host.c_str(), port, kCommandEvents, 0);
        m_connectDone.store(true);
    });
}

void CZellTowfishSonarManager::CollectReconnect()
{
    // Returning while the attempt is unfinished is what keeps the link check from blocking in the
    // join below.
    if (!m_connector.Joinable() || !m_connectDone.load())
        return;
    m_connector.Join();
    if (m_pending && m_pending->IsConnected()) {
        m_command = std::move(m_pending);
        TRACE("CZellTowfishSonarManager - command connection made again\n");
    }
    // Does nothing after a successful hand-over; otherwise it frees the failed client, and a later
    // check can start a new attempt.
    m_pending.reset();
}

void CZellTowfishSonarManager::JoinReconnect()
{
    // The attempt ends within the connect time-out; its client goes only after it.
    if (m_connector.Joinable() && !WaitForThreadEnd(m_connector, 5000))
        m_connector.Join();
    m_pending.reset();
}

void CZellTowfishSonarManager::PollCommandLink()
{
    if (!IsCommandLinkUp())
        return;
    char discard[4096];
    // At most 16 reads of 4096 bytes, 64 KiB a call, so a talkative peer cannot hold this thread.
    for (int i = 0; i < 16; ++i) {
        const ssize_t r = ::recv(m_command->GetSocket(), discard, sizeof discard, MSG_DONTWAIT);
        if (r > 0)
            continue;
        // An empty queue or an interrupted call leaves the link alone. What falls through is a
        // return of 0, meaning the peer closed, or a real error, and both drop the link.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        TRACE("CZellTowfishSonarManager - the towfish %s the command connection\n", r == 0 ? "closed" : "reset");
        DropCommandLink();
        return;
    }
}

void CZellTowfishSonarManager::DropCommandLink()
{
    // Closes at once, the system sending what is queued: lingering on bytes a peer does not
    // take would hold this thread for seconds.
    linger off{};
    ::setsockopt(m_command->GetSocket(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
    m_command->Disconnect(false);
}

int CZellTowfishSonarManager::SendCommand(const std::string& text)
{
    // Notices a connection the peer has already closed before anything is written to it.
    PollCommandLink();
    if (!IsCommandLinkUp())
        return 0;
    char buffer[1024];
    const std::size_t n = std::min<std::size_t>(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    const int sent = m_command->Send(buffer, static_cast<int>(n));
    if (sent == static_cast<int>(n))
        return sent;
    TRACE("CZellTowfishSonarManager::SendCommand - %d of %zu bytes sent; the connection is made again later\n",
          sent, n);
    DropCommandLink();
    return 0;
}

void CZellTowfishSonarManager::RequestZero()
{
    // Only raises a flag here. The next valid pressure packet consumes it in HandlePressure, and
    // its reading comes back through WindowProc to OnZeroReading.
    if (m_current.LinkState == SONAR_CONNECTED)
        m_zeroRequest.store(true);
    else
        platform::MessageBox("Sonar is not connected.", GetName(), platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

void CZellTowfishSonarManager::OnZeroReading(float p)
{
    // NO_VALUE arrives here when the sensor's reading was not finite.
    const bool valid = p != NO_VALUE && std::isfinite(p);
    // The limits themselves are excluded. A reading of 1.02 is accepted, 0.3 is reported as not in
    // the valid range, and NO_VALUE as not valid.
    const bool inRange = valid && p > kZeroMin && p < kZeroMax;
    if (inRange) {
        // The new offset takes effect at once, even if writing it to the file then fails.
        m_zeroOffset.store(p);
        if (!m_ini.WriteFloat("PRESSURE", "ZERO OFFSET", p))
            TRACE("CZellTowfishSonarManager - the zero offset could not be written to %s\n", m_ini.GetPath().c_str());
        return;
    }
    platform::MessageBox(platform::Format("Zero pressure reading failed!\nReading of %f bar is %s.",
                                          static_cast<double>(p), valid ? " not in the valid range" : " not valid")
                             .c_str(),
                         GetName(), platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

void CZellTowfishSonarManager::CheckLink()
{
    // Collecting comes first, so a connection just made is already in m_command for the tests
    // below.
    CollectReconnect();
    PollCommandLink();
    const std::uint64_t now = platform::GetTickCount64();
    // With the last status at tick 20000, the link counts as lost from 25001 on.
    if (now > m_lastStatusTime.load() + kStatusTimeoutMs) {
        if (m_current.LinkState != SONAR_NOT_CONNECTED) {
            m_current.LinkState = SONAR_NOT_CONNECTED;
            NotifySettings();
        }
        // Data that still comes behind its own SYNC packets is recorded without status
        // packets; only a stream gone quiet waits for its next SYNC.
        if (now > m_lastTowfishSync.load() + kSyncLossMs) {
            m_synchronised.store(false);
            m_syncSeen.store(false);
        }
        // Later checks then stop at the test below until a new subtype 6 packet comes, and
        // HandleStatus posts versions to the dialog again.
        m_statusSeen.store(false);
        ResetCaps();
        return;
    }
    // No status yet, but still within the time allowed: the state stays as it is.
    if (!m_statusSeen.load())
        return;
    if (!IsCommandLinkUp())
        StartReconnect();  // never waits here: a later check takes the result
    // Entering discovery uses up this check, so connected can follow at the next one at the
    // earliest.
    if (m_current.LinkState != SONAR_DISCOVERY && m_current.LinkState != SONAR_CONNECTED) {
        m_current.LinkState = SONAR_DISCOVERY;
        NotifySettings();
    } else if (now > m_lastTowfishSync.load() + kSyncLossMs) {
        if (m_current.LinkState != SONAR_DISCOVERY) {
            m_current.LinkState = SONAR_DISCOVERY;
            NotifySettings();
        }
        // Repeated at every check for as long as the SYNC packets stay away.
        SendCommand(kPowerOn);
        // Connected then needs a newly seen SYNC, not the one from before the gap.
        m_syncSeen.store(false);
    } else if (m_syncSeen.load() && m_current.LinkState != SONAR_CONNECTED && IsCommandLinkUp()) {
        // An open command link is needed to become connected, but losing it later does not by
        // itself end that state; it only starts a reconnect. The time is sent once for each change
        // to connected.
        m_current.LinkState = SONAR_CONNECTED;
        NotifySettings();
        SendCommand(BuildTimeCommand(static_cast<std::int64_t>(std::time(nullptr))));
    }
}

void CZellTowfishSonarManager::NotifySettings()
{
    // The dialog only hides on this message; the object lives on until Stop.
    if (m_dialog && m_current.LinkState == SONAR_NOT_CONNECTED)
        m_dialog->SendMessage(WM_CLOSE);
    CReceiveOnlyEthernetSonarManager::NotifySettings();
}

BOOL CZellTowfishSonarManager::Stop()
{
    // Makes repeated calls harmless, such as the destructor's after an explicit stop.
    if (!IsStarted())
        return 1;
    const BOOL result = CReceiveOnlyEthernetSonarManager::Stop();
    // The command connection belongs to this class, so it is still there after the base class has
    // stopped.
    SendCommand(kPowerOff);
    // The system still delivers the power-off; this thread does not wait on the towfish for it.
    if (m_command)
        DropCommandLink();
    JoinReconnect();
    if (m_dialog) {
        m_dialog->SendMessage(WM_CLOSE);
        // Cleared before the dialog is destroyed, so a packet handler loading the pointer from now
        // on finds null.
        m_dialogWindow.store(nullptr);
        m_dialog.reset();
    }
    return result;
}

void CZellTowfishSonarManager::HandleStatus(const SDSHeader* header, const void* payload)
{
    const int subType = header->misc[0];
    CWnd* dialog = m_dialogWindow.load();
    // The flags are set further down, after this test, so the first packet of each subtype still
    // reaches the dialog. Once both have been seen, posting ends until a flag is cleared again.
    if ((!m_statusSeen.load() || !m_subType4Seen.load()) && dialog) {
        SDSZellPayload z;
        if (SDSDecodePayload(header, payload, &z) && z.hasTowfishStatus) {
            // The copy goes with the message, also when the dialog is destroyed before it is handled.
            dialog->PostCopy<TZellStatusBlock>(WM_VORN_ZELLSTATUS, z.versionBytes, subType);
        }
    }
    if (subType == 4)
        m_subType4Seen.store(true);
    // Only subtype 6 renews the status time; a stream carrying nothing but subtype 4 lets the link
    // time out.
    if (subType == 6) {
        m_statusSeen.store(true);
        m_lastStatusTime.store(platform::GetTickCount64());
    }
}

std::vector<BYTE> CZellTowfishSonarManager::HandlePressure(const SDSHeader* header, const void* payload)
{
    SDSPtPayload pt;
    // An empty result makes AddSDSPacket pass the packet on as it came. A pending zero request is
    // left for the next valid packet.
    if (!IsPacketValid(header, payload) || !SDSDecodePayload(header, payload, &pt))
        return {};
    std::vector<BYTE> packet = CopyPacket(header, payload);
    // Only the offset field is replaced; the pressure in the packet stays as measured.
    pt.zeroOffset = m_zeroOffset.load();
    SDSEncodePayload(SDS_TAG_PT, pt, packet.data() + SDS_HEADER_SIZE, header->length);
    Restamp(packet);

    const float pressure = Finite(pt.pressure);
    // The exchange takes the request exactly once, even when this reading turns out unusable. The
    // float travels as its bit pattern, since a numeric conversion to DWORD would cut 1.02 to 1.
    // The new offset counts only once the posted message has been handled.
    if (m_zeroRequest.exchange(false)) {
        // Only the reading is taken here; its box and the file belong to the window's thread.
        PostMessage(WM_ZELL_ZERO_READING, MsgW<WM_ZELL_ZERO_READING>(std::bit_cast<DWORD>(pressure)));
    }
    const float offset = m_zeroOffset.load();
    if (IsValue(pressure) && IsValue(offset)) {
        const std::uint32_t t = header->timeStamp;
        // Age is measured between packet time stamps, not by arrival time.
        if (Expired(t, m_altitudeTime.load()))
            m_altitude.store(NO_VALUE);
        // One bar is roughly ten metres of water: a pressure of 3.01325 with an offset of 1.01325
        // gives a depth of 20.
        const float depth = (pressure - offset) * 10.0f;
        if (std::isfinite(depth)) {
            m_depth.store(depth);
            m_depthTime.store(t);
            SDSFatPayload fat{2, depth, m_altitude.load()};
            BYTE built[SDS_HEADER_SIZE + 10];
            if (SDSBuildPacket(SDS_TAG_FAT, t, fat, true, built, sizeof built) == sizeof built) {
                // Our own packet carries the stored altitude; it does not renew it.
                const auto* h = reinterpret_cast<const SDSHeader*>(built);
                // Calls the base version directly, as this class's override would lead to
                // HandleFathometer. The built packet goes out ahead of the rewritten pressure
                // packet.
                CReceiveOnlyEthernetSonarManager::AddSDSPacket(h, built + SDS_HEADER_SIZE);
            }
        }
    }
    return packet;
}

std::vector<BYTE> CZellTowfishSonarManager::HandleFathometer(const SDSHeader* header, const void* payload)
{
    SDSFatPayload fat;
    if (!IsPacketValid(header, payload) || !SDSDecodePayload(header, payload, &fat))
        return {};
    const std::uint32_t t = header->timeStamp;
    // Stored before the depth is tested, so the altitude is kept even when this packet passes
    // unchanged.
    m_altitude.store(Finite(fat.second));
    m_altitudeTime.store(t);
    const float depth = m_depth.load();
    if (!IsValue(depth))
        return {};
    std::vector<BYTE> packet = CopyPacket(header, payload);
    fat.first = depth;
    SDSEncodePayload(SDS_TAG_FAT, fat, packet.data() + SDS_HEADER_SIZE, header->length);
    Restamp(packet);
    // Tested after use: a depth stamped 1000 is still kept at 11000, while a packet at 11001
    // carries it and then clears it. Later packets pass unchanged until pressure gives a new
    // depth.
    if (Expired(t, m_depthTime.load()))
        m_depth.store(NO_VALUE);  // carried this once more
    return packet;
}

void CZellTowfishSonarManager::HandleInfo(const SDSHeader* header, const void* payload)
{
    CWnd* dialog = m_dialogWindow.load();
    SDSNmeaPayload nmea;
    if (!dialog || !SDSDecodePayload(header, payload, &nmea))
        return;
    // "$xxFSH,INFO,major,minor,build,status*hh"
    if (!m_info.Parse(nmea.text.c_str()))
        return;
    const char* type = m_info.GetSentenceType();
    if (!type || std::strcmp(type, "FSH") != 0)
        return;
    const char* next = m_info.GetNextField();
    if (!next || std::strcmp(next, "INFO") != 0)
        return;
    // Each call moves the parser on by one field, so the numbers are read in separate statements;
    // as arguments of one call their order would be unspecified. Fields 1,2,3,0 post 0x010203 with
    // status 0.
    const int a = m_info.GetNextInt();
    const int b = m_info.GetNextInt();
    const int c = m_info.GetNextInt();
    const int d = m_info.GetNextInt();
    dialog->PostMessage(WM_VORN_ZELLVERSION, MsgW<WM_VORN_ZELLVERSION>(PackVersion(a, b, c)),
                        MsgL<WM_VORN_ZELLVERSION>(d));
}

int CZellTowfishSonarManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return 0;
    // Declared outside the switch because the base call below reads from its memory. Left empty,
    // it means the original packet goes on.
    std::vector<BYTE> rewritten;
    if (IsStarted()) {
        switch (header->tag) {
        case SDS_TAG_ZELL:
            HandleStatus(header, payload);
            break;
        case SDS_TAG_PT:
            rewritten = HandlePressure(header, payload);
            break;
        case SDS_TAG_FAT:
            rewritten = HandleFathometer(header, payload);
            break;
        case SDS_TAG_NMEA:
            HandleInfo(header, payload);
            break;
        case SDS_TAG_SYNC:
            // Arrival time by the local clock, which CheckLink compares with kSyncLossMs.
            m_lastTowfishSync.store(platform::GetTickCount64());
            break;
        default:
            break;
        }
    }
    if (!rewritten.empty())
        return CReceiveOnlyEthernetSonarManager::AddSDSPacket(reinterpret_cast<const SDSHeader*>(rewritten.data()),
                                                              rewritten.data() + SDS_HEADER_SIZE);
    return CReceiveOnlyEthernetSonarManager::AddSDSPacket(header, payload);
}

LRESULT CZellTowfishSonarManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // A zero reading still queued when the manager has stopped falls through to the base class and
    // changes no offset.
    if (IsStarted()) {
        if (msg == WM_ZELL_ZERO_READING) {
            OnZeroReading(std::bit_cast<float>(MsgW<WM_ZELL_ZERO_READING>(wParam)));
            return 0;
        }
        // There is no return here, so the base class receives this message as well.
        if (msg == WM_VORN_SHOWSONARADVANCEDSETTINGS && m_dialog)
            m_dialog->SendMessage(WM_VORN_SHOWSONARADVANCEDSETTINGS);
    }
    return CReceiveOnlyEthernetSonarManager::WindowProc(msg, wParam, lParam);
}
