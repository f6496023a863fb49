#pragma once
// The topside unit of the TEV sonar: cable power with voltage checks and fault codes, the
// link to the towed sonar, versions, temperature, EEPROM and the sonar's boot image. Units
// with old firmware get an output-voltage stepper and the older power sequences.
#include "sonar/OutputVoltageStepper.h"
#include "sonar/SonarCommander.h"

#include <memory>

class CTopside : public CSonarCommander {
public:
    static constexpr int DEFAULT_COMMAND_PORT = 10001;

    enum TopsideReg : unsigned {
        COM_CONTROL_REG = 2,
        CONTROL_REG = 4,
        STATUS_REG = 6,
        TEMPERATURE_REG = 38,
        VOUT_STEP_DOWN_REG = 40,
        VOUT_STEP_UP_REG = 42,
    };
    static constexpr unsigned COM_RESET = 2;
    static constexpr unsigned COM_STARTUP_ENABLE = 0x10;
    static constexpr unsigned COM_FORCE_TRANSMIT = 0x18;
    static constexpr unsigned COM_AUTO_TRANSMIT = 0x70;
    static constexpr unsigned CONTROL_RESET = 2;
    static constexpr WORD STATUS_STARTUP_DONE = 0x08;
    static constexpr WORD STATUS_STEP_DONE = 0x80;

    enum SonarReg : unsigned {
        SONAR_SYSTEM_COMMAND_REG = 0,
        SONAR_ACCESS_REG = 3,
        SONAR_VERSION_REG = 5,
        SONAR_BUSY_REG = 8,
        SONAR_CONFIG_COMMAND_REG = 0x1805,
        SONAR_CONFIG_ADDRESS_LO_REG = 0x1806,
        SONAR_CONFIG_ADDRESS_HI_REG = 0x1807,
    };
    static constexpr unsigned SONAR_RESET = 0x10;
    static unsigned EepromReg(int side) { return side == 1 ? 0x1004u : 0x804u; }

    enum Fault { FAULT_NONE = 0, FAULT_VOUT_LOW, FAULT_VOUT_HIGH, FAULT_VIN_LOW1, FAULT_VIN_LOW2,
                 FAULT_POWER_UP_TIMEOUT, FAULT_POWER_DOWN_TIMEOUT, FAULT_NETWORK };
    enum Mode { FACTORY_MODE = 0, APPLICATION_MODE = 1 };

    CTopside() = default;
    ~CTopside() override;

    bool Connect(const char* address);
    bool Disconnect();
    bool SonarConnect();
    bool SonarDisconnect();

    bool IsSonarConnected() const { return m_bSonarConnected; }
    bool IsPowerOn() const { return m_bPowerOn; }
    int GetFault() const { return m_nFault; }
    void SetFault(int code) { m_nFault = code; }
    static const char* GetFaultName(int code);
    bool IsOldFirmware() const;
    void GetFirmwareVersion(int& major, int& minor, int& revision) const;

    bool ForceTransmit();
    bool AutoTransmit();

    bool SetPower(bool on);
    bool PowerOn();
    bool PowerOff();
    bool WaitForPowerUp();
    bool WaitForPowerDown();
    bool IsInputVoltageLow(double threshold);
    void SetFaultFromStatus(unsigned flags);

    bool ReadVersion(WORD& version);
    bool GetVersion(int& major, int& minor);
    bool GetMode(int& mode);
    bool SetMode(int mode);
    bool ReadTemperature(double& degrees);
    bool ReadEeprom(int side, BYTE* image);
    bool WriteEeprom(int side, BYTE* image);
    bool Reconfigure(unsigned address);
    bool WaitForSonarIdle(unsigned timeoutMs);

    bool OldSetPowerOn();
    bool OldSetPowerOff();
    bool OldWaitForPowerUp();
    bool OldWaitForPowerDown();

    COutputVoltageStepper* GetStepper() const { return m_pStepper.get(); }

    // Tests reach the unit on a free port; nothing is stored.
    void SetCommandPort(int port) { m_nCommandPort = port; }

    static bool IsEepromValid(const BYTE* image);
    static WORD EepromSum(const BYTE* image);  // bytes 2-3 taken as zero

private:
    // Reads the power status every 100 ms until the output is on (or off); the fault says why not.
    bool PollPower(bool on, int timeoutMs, Fault timeoutFault);

    int m_nMajor = 0, m_nMinor = 0, m_nRevision = 0;
    int m_nLimitMajor = 1, m_nLimitMinor = 16, m_nLimitRevision = 0;
    bool m_bSonarConnected = false;
    bool m_bPowerOn = false;
    int m_nFault = FAULT_NONE;
    std::unique_ptr<COutputVoltageStepper> m_pStepper;
    int m_nCommandPort = DEFAULT_COMMAND_PORT;
};
