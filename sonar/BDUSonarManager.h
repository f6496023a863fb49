#pragma once
// The Basic Deck Unit: one serial or USB link carrying the sonar's SDS stream in and the
// "$PKVL" commands out.
#include "sonar/BDU_Serial.h"
#include "sonar/SerialSonarManager.h"

#include <string>

class CBDUSonarManager : public CSerialSonarManager {
public:
    static constexpr const char* kIniFile = "bdu_sonar.ini";
    static constexpr const char* kLogFile = "bdu_sonar.log";

    CBDUSonarManager();
    ~CBDUSonarManager() override;

    const std::string& GetPortName() const { return m_portName; }
    const CBDU_Serial& GetLink() const { return m_link; }

protected:
    void ReadSettingsFromFile() override;
    bool OpenLinks() override;
    void CloseLinks() override;
    void ReopenBrokenLinks() override;
    int SendSentence(const char* text) override;
    void LogLowerLinkStatus() override;
    sonarcmd::SetLayout GetSetLayout() const override { return sonarcmd::SetLayout::DeckUnit; }
    sonarcmd::SettingsLayout GetFirstGenerationSettingsLayout() const override
    {
        return sonarcmd::SettingsLayout::FirstGenerationKHz;
    }
    const char* GetLeftTransducerWord() const override { return "LEFT"; }
    bool ReadSampleList(CNMEAParser& parser, std::vector<int>& out) override;

private:
    bool OpenLink();

    std::string m_portName = "VORN Basic Deck Unit V1.0";
    int m_baud = 2000000;
    bool m_useUsb = true;
    // Last member: it closes first, so its thread never calls into a half-destroyed manager.
    CBDU_Serial m_link;
};
