#pragma once
// The KRM sonar: commands go out on one serial or USB link, the SDS stream (replies
// included) comes in on another. Its pings arrive one channel per packet and are recorded
// as port/starboard pairs.
#include "io/NMEA_Serial.h"
#include "io/SDS_Serial.h"
#include "sonar/SerialSonarManager.h"

#include <memory>
#include <string>

class CKRMSonarManager : public CSerialSonarManager {
public:
    static constexpr const char* kIniFile = "krm_sonar.ini";
    static constexpr const char* kLogFile = "krm_sonar.log";
    static constexpr std::size_t kPingBufferSize = 264188;

    CKRMSonarManager();
    ~CKRMSonarManager() override;

    const std::string& GetCommandPortName() const { return m_commandPort; }
    const std::string& GetDataPortName() const { return m_dataPort; }
    const CSDS_Serial& GetDataLink() const { return m_data; }
    const CNMEA_Serial& GetCommandLink() const { return m_command; }

    // The third statistics line: the states of the data and the command link.
    static std::string DriverStatesText(int dataState, int commandState);

protected:
    void ReadSettingsFromFile() override;
    bool OpenLinks() override;
    void CloseLinks() override;
    void ReopenBrokenLinks() override;
    int SendSentence(const char* text) override;
    void LogLowerLinkStatus() override;
    void OnSyncTime(WPARAM seconds) override;
    sonarcmd::SetLayout GetSetLayout() const override { return sonarcmd::SetLayout::FirstGeneration; }
    sonarcmd::SettingsLayout GetFirstGenerationSettingsLayout() const override
    {
        return sonarcmd::SettingsLayout::FirstGenerationHz;
    }
    const char* GetLeftTransducerWord() const override { return "Port"; }
    bool ReadSampleList(CNMEAParser& parser, std::vector<int>& out) override;
    bool TakeSinglePing(const SDSHeader* header, const void* payload) override;
    void ResetLinkState() override;

private:
    bool OpenCommandLink();
    bool OpenDataLink();

    std::string m_commandPort = "Dual RS232 B";
    int m_commandBaud = 2000000;
    bool m_commandUsb = true;
    std::string m_dataPort = "Dual RS232 A";
    int m_dataBaud = 2000000;
    bool m_dataUsb = true;

    // The last single-channel ping of each side (header and payload), and whether it came
    // since the last pair went out; touched only by the data link's thread.
    std::unique_ptr<BYTE[]> m_portPing;
    std::unique_ptr<BYTE[]> m_stbdPing;
    bool m_havePort = false;
    bool m_haveStbd = false;

    // Last members: they close first, so their threads never call into a half-destroyed
    // manager.
    CNMEA_Serial m_command;
    CSDS_Serial m_data;
};
