/*
 * Runs a sonar over two serial links, one for command sentences and one for data packets. Port
 * names, speeds and framing come from an ini file and are used when a link is opened, so the file
 * must be read first. Sonar packets are held by side until a port and a starboard half carry the
 * same time stamp, and the pair then goes on to the base manager. A broken link is reopened
 * without touching the other.
 */
#include "sonar/KRMSonarManager.h"

#include "platform/Format.h"
#include "platform/Trace.h"
#include "settings/IniFile.h"

#include <cstring>
#include <filesystem>

namespace {

constexpr WORD kPortChannel = 1;
constexpr WORD kStbdChannel = 2;

} // namespace

CKRMSonarManager::CKRMSonarManager()
    : CSerialSonarManager("KRM Sonar", 256, kLogFile, "Unkown"),
      m_portPing(new BYTE[kPingBufferSize]()),
      m_stbdPing(new BYTE[kPingBufferSize]())
{
    m_data.SetTracePrefix("CKRMSonarManager data link::");
    m_command.SetTracePrefix("CKRMSonarManager command link::");
}

CKRMSonarManager::~CKRMSonarManager()
{
    // The data link holds this object as its callback, so both links are closed while the object
    // and its ping buffers still exist.
    Stop();
    m_data.Close();
    m_command.Close();
}

void CKRMSonarManager::ReadSettingsFromFile()
{
    const std::string path = (std::filesystem::path(GetCurrentFolder()) / kIniFile).string();
    m_commandPort = ReadPortName("COMMAND AND CONTROL", "Dual RS232 B", path);
    m_commandBaud = GetPrivateProfileInt("COMMAND AND CONTROL", "BAUD RATE", 2000000, path);
    m_commandUsb = ReadFlag("COMMAND AND CONTROL", "USE USB INTERFACE", "TRUE", path);
    m_dataPort = ReadPortName("HIGH SPEED DATA", "Dual RS232 A", path);
    m_dataBaud = GetPrivateProfileInt("HIGH SPEED DATA", "BAUD RATE", 2000000, path);
    m_dataUsb = ReadFlag("HIGH SPEED DATA", "USE USB INTERFACE", "TRUE", path);
    m_useFraming = ReadFlag("TELEMETRY", "USE SLIP ENCODING", "TRUE", path);
    m_maxPingRate = ReadMaxPingRate(path);
    m_logEnabled = ReadFlag("SONAR", "ENABLE LOGFILE", "FALSE", path);
    TRACE("CKRMSonarManager::ReadSettingsFromFile - command %s (%d), data %s (%d), SLIP = %d\n",
          m_commandPort.c_str(), m_commandBaud, m_dataPort.c_str(), m_dataBaud, m_useFraming ? 1 : 0);
}

void CKRMSonarManager::ResetLinkState()
{
    // Lowering the flags is enough to discard held halves, so one from before cannot pair with a
    // new packet; the buffers are simply overwritten later.
    m_havePort = m_haveStbd = false;
}

bool CKRMSonarManager::OpenCommandLink()
{
    return m_command.Open(m_commandPort.c_str(), m_commandBaud, m_commandUsb) != 0;
}

bool CKRMSonarManager::OpenDataLink()
{
    // Set before opening, so that the link has its framing and its receiver when the first bytes
    // arrive.
    m_data.SetSlipEncoding(m_useFraming);
    m_data.SetCallback(this);
    return m_data.Open(m_dataPort.c_str(), m_dataBaud, m_dataUsb) != 0;
}

bool CKRMSonarManager::OpenLinks()
{
    if (!OpenCommandLink())
        return false;
    if (!OpenDataLink()) {
        // Both links or neither: a command link left open alone would keep its port after a failed
        // opening.
        m_command.Close();
        return false;
    }
    return true;
}

void CKRMSonarManager::CloseLinks()
{
    m_command.Close();
    m_data.Close();
}

void CKRMSonarManager::ReopenBrokenLinks()
{
    if (m_data.GetState() != SERIAL_OPEN) {
        ReportBrokenLink();
        m_data.Close();
        // The result is not checked here; the next call looks at the state again. Going through
        // OpenDataLink also sets framing and callback anew.
        OpenDataLink();
        ResetStatistics();
    }
    if (m_command.GetState() != SERIAL_OPEN) {
        ReportBrokenLink();
        m_command.Close();
        OpenCommandLink();
        ResetStatistics();
    }
}

int CKRMSonarManager::SendSentence(const char* text)
{
    return m_command.SendSentence(text);
}

std::string CKRMSonarManager::DriverStatesText(int dataState, int commandState)
{
    return platform::Format("Lower Link Status: DriverSDS(%s)  DriverNMEA(%s)", PortStateName(dataState),
                            PortStateName(commandState));
}

void CKRMSonarManager::LogLowerLinkStatus()
{
    int good = 0, bad = 0;
    m_data.GetFrameCounts(&good, &bad);
    m_log.Line(LowerLinkStatusText(m_data.GetState(), good, bad));
    m_log.Line(DriverStatesText(m_data.GetState(), m_command.GetState()));
}

// The network sonar's rules, not the deck unit's this class derives from.
void CKRMSonarManager::OnSyncTime(WPARAM seconds)
{
    CSentenceSonarManager::OnSyncTime(seconds);
}

bool CKRMSonarManager::ReadSampleList(CNMEAParser& parser, std::vector<int>& out)
{
    return CSentenceSonarManager::ReadSampleList(parser, out);
}

bool CKRMSonarManager::TakeSinglePing(const SDSHeader* header, const void* payload)
{
    // False leaves other packet types to the caller; a sonar packet counts as taken even when it
    // is dropped below.
    if (header->tag != SDS_TAG_SNR)
        return false;
    const std::size_t size = SDS_HEADER_SIZE + static_cast<std::size_t>(header->length);
    // Without its channel field a packet belongs to neither side.
    if (header->length < sizeof(WORD) || size > kPingBufferSize)
        return true;
    WORD channel = 0;
    std::memcpy(&channel, payload, sizeof channel);
    BYTE* buffer = channel == kPortChannel ? m_portPing.get() : channel == kStbdChannel ? m_stbdPing.get() : nullptr;
    if (!buffer)
        return true;
    std::memcpy(buffer, header, SDS_HEADER_SIZE);
    std::memcpy(buffer + SDS_HEADER_SIZE, payload, header->length);
    (channel == kPortChannel ? m_havePort : m_haveStbd) = true;
    if (!m_havePort || !m_haveStbd)
        return true;
    SDSHeader port{}, stbd{};
    std::memcpy(&port, m_portPing.get(), SDS_HEADER_SIZE);
    std::memcpy(&stbd, m_stbdPing.get(), SDS_HEADER_SIZE);
    // On a mismatch both halves stay held, and a newer packet overwrites its own side. Port 101
    // with starboard 102 waits; port 103 replaces 101, and starboard 103 then completes the pair.
    if (port.timeStamp != stbd.timeStamp)
        return true;
    // A pair goes out once; a repeated half waits for a new partner.
    m_havePort = m_haveStbd = false;
    // The flags are already down, so a pair completed while CanRecord is false is dropped, not
    // kept for later. The qualified calls go straight to CSonarManager, port half first.
    if (CanRecord()) {
        CSonarManager::AddSDSPacket(reinterpret_cast<const SDSHeader*>(m_portPing.get()),
                                    m_portPing.get() + SDS_HEADER_SIZE);
        CSonarManager::AddSDSPacket(reinterpret_cast<const SDSHeader*>(m_stbdPing.get()),
                                    m_stbdPing.get() + SDS_HEADER_SIZE);
    }
    return true;
}
