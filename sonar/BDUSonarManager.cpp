/*
 * Runs the Basic Deck Unit's single link. The settings read from the ini file supply the port,
 * baud rate, USB choice and framing that OpenLink hands to m_link, so they must be read before the
 * link opens. Opening, supervision, sending and closing all go through that one link.
 */
#include "sonar/BDUSonarManager.h"

#include "platform/Trace.h"
#include "settings/IniFile.h"

#include <filesystem>

CBDUSonarManager::CBDUSonarManager()
    : CSerialSonarManager("Basic Deck Unit", 1024, kLogFile, "Unknown")
{
}

CBDUSonarManager::~CBDUSonarManager()
{
    // Stop comes first, while this class is still whole: virtual calls made from the base
    // destructor would no longer reach the overrides here.
    Stop();
    m_link.Close();
}

void CBDUSonarManager::ReadSettingsFromFile()
{
    const std::string path = (std::filesystem::path(GetCurrentFolder()) / kIniFile).string();
    m_portName = ReadPortName("BASIC DECK UNIT", "VORN Basic Deck Unit V1.0", path);
    m_baud = GetPrivateProfileInt("BASIC DECK UNIT", "BAUD RATE", 2000000, path);
    m_useUsb = ReadFlag("BASIC DECK UNIT", "USE USB INTERFACE", "TRUE", path);
    m_useFraming = ReadFlag("TELEMETRY", "USE SLIP ENCODING", "TRUE", path);
    m_maxPingRate = ReadMaxPingRate(path);
    m_logEnabled = ReadFlag("BASIC DECK UNIT", "ENABLE LOGFILE", "FALSE", path);
    TRACE("CBDUSonarManager::ReadSettingsFromFile - PORT NAME = %s, BAUD RATE = %d, USB = %d, SLIP = %d\n",
          m_portName.c_str(), m_baud, m_useUsb ? 1 : 0, m_useFraming ? 1 : 0);
}

bool CBDUSonarManager::OpenLink()
{
    // Framing and callback are set before Open, so the first bytes received already find both in
    // place.
    m_link.SetSlipEncoding(m_useFraming);
    m_link.SetCallback(this);
    return m_link.Open(m_portName.c_str(), m_baud, m_useUsb) != 0;
}

bool CBDUSonarManager::OpenLinks()
{
    if (OpenLink())
        return true;
    ShowFailure("Basic Deck Box Sonar Interface:  Failed to connect.");
    return false;
}

void CBDUSonarManager::CloseLinks()
{
    m_link.Close();
}

void CBDUSonarManager::ReopenBrokenLinks()
{
    if (m_link.GetState() == SERIAL_OPEN)
        return;
    ReportBrokenLink();
    m_link.Close();
    // The result is ignored; if the link is still not open, the next call tries again.
    OpenLink();
    ResetStatistics();
}

int CBDUSonarManager::SendSentence(const char* text)
{
    return m_link.SendSentence(text);
}

void CBDUSonarManager::LogLowerLinkStatus()
{
    int good = 0, bad = 0;
    m_link.GetFrameCounts(&good, &bad);
    m_log.Line(LowerLinkStatusText(m_link.GetState(), good, bad));
}

bool CBDUSonarManager::ReadSampleList(CNMEAParser& parser, std::vector<int>& out)
{
    return sonarcmd::ReadSampleRange(parser, out);
}
