/*
 * Drives the topside unit and the sonar behind it through register reads and writes: link setup,
 * sonar start-up and shutdown, power switching, mode changes and the EEPROM image. Connect() comes
 * first, because the firmware version it reads decides which of two power paths is taken. One path
 * polls status bits in PollPower(); the path for old firmware judges measured voltages and moves
 * the output with COutputVoltageStepper, which works through its owner's registers. Both record
 * failures in m_nFault, while a cancelled wait returns false and leaves it at FAULT_NONE.
 * SonarConnect() sets m_bSonarConnected, which the mode and EEPROM calls require.
 */
#include "sonar/Topside.h"

#include "platform/Clock.h"
#include "platform/Trace.h"

#include <cmath>
#include <cstring>

namespace {

std::uint64_t Now()
{
    return platform::GetTickCount64();
}

int Since(std::uint64_t start)
{
    return static_cast<int>(Now() - start);
}

} // namespace

CTopside::~CTopside()
{
    m_pStepper.reset();  // steps to 0 while the link is still open
    // The sonar is reset over the link before its power goes, since SonarDisconnect() still has to
    // exchange registers with it.
    if (m_bSonarConnected) {
        SonarDisconnect();
        SetPower(false);
    }
    CSonarCommander::Disconnect();  // the select thread ends before this part goes
}

const char* CTopside::GetFaultName(int code)
{
    switch (code) {
    case 0: return "None";
    case 1: return "VOUT Low";
    case 2: return "VOUT High";
    case 3: return "VIN Low1";
    case 4: return "VIN_Low2";
    case 5: return "Power Up Timed Out";
    case 6: return "Power Down Timed Out";
    case 7: return "Network Error";
    default: return "Unknown";
    }
}

bool CTopside::IsOldFirmware() const
{
    return m_nMajor <= m_nLimitMajor && m_nMinor <= m_nLimitMinor && m_nRevision <= m_nLimitRevision;
}

void CTopside::GetFirmwareVersion(int& major, int& minor, int& revision) const
{
    major = m_nMajor;
    minor = m_nMinor;
    revision = m_nRevision;
}

// The version must be read and the limits set before IsOldFirmware() is asked, because its answer
// decides whether a stepper exists at all. The old power path refuses to run without one.
bool CTopside::Connect(const char* address)
{
    if (!CSonarCommander::Connect(address, m_nCommandPort))
        return false;
    int major = 0, minor = 0, revision = 0;
    if (!ReadFirmwareVersion(major, minor, revision))
        return false;
    m_nMajor = major;
    m_nMinor = minor;
    m_nRevision = revision;
    m_nLimitMajor = 1;
    m_nLimitMinor = 16;
    m_nLimitRevision = 0;
    if (IsOldFirmware()) {
        if (!m_pStepper)
            m_pStepper = std::make_unique<COutputVoltageStepper>();
        // The owner has to be set before Reset(), which returns at once without one. Reset() then
        // moves real hardware, so on old firmware connecting takes noticeably longer.
        m_pStepper->SetOwner(this);
        m_pStepper->Reset();
    }
    return true;
}

bool CTopside::Disconnect()
{
    // Power goes off while the registers can still be reached. The result is ignored, so the link
    // is closed even when the power-down fails or times out.
    PowerOff();
    CSonarCommander::Disconnect();
    m_pStepper.reset();
    return true;
}

bool CTopside::ForceTransmit()
{
    return IsConnected() && WriteTopsideReg(COM_CONTROL_REG, COM_FORCE_TRANSMIT);
}

bool CTopside::AutoTransmit()
{
    return IsConnected() && WriteTopsideReg(COM_CONTROL_REG, COM_AUTO_TRANSMIT);
}

// Brings the sonar up in three stages: both control registers are pulsed through 0, reset and 0
// again, start-up is enabled, and the unit gets up to 5 s to report STATUS_STARTUP_DONE. The
// connected flags are set only after that report, so a failure at an earlier stage leaves them
// untouched.
bool CTopside::SonarConnect()
{
    if (!IsConnected())
        return false;
    struct Step { unsigned reg, value; const char* failed; };
    static const Step steps[] = {
        {COM_CONTROL_REG, 0, "CTopside::SonarConnect() - WriteTopsideReg(COM_CONTROL_REG, 0) failed.\n"},
        {COM_CONTROL_REG, COM_RESET, "CTopside::SonarConnect() - WriteTopsideReg(COM_CONTROL_REG, COM_RESET) failed.\n"},
        {COM_CONTROL_REG, 0, "CTopside::SonarConnect() - WriteTopsideReg(COM_CONTROL_REG, 0) failed.\n"},
        {CONTROL_REG, 0, "CTopside::SonarConnect() - WriteTopsideReg(CONTROL_REG, 0) failed.\n"},
        {CONTROL_REG, CONTROL_RESET, "CTopside::SonarConnect() - WriteTopsideReg(CONTROL_REG, CONTROL_RESET) failed.\n"},
        {CONTROL_REG, 0, "CTopside::SonarConnect() - WriteTopsideReg(CONTROL_REG, 0) failed.\n"},
    };
    for (const Step& s : steps) {
        if (!WriteTopsideReg(s.reg, s.value)) {
            TRACE("%s", s.failed);
            return false;
        }
    }
    if (!Pause(100))
        return false;
    if (!WriteTopsideReg(COM_CONTROL_REG, COM_STARTUP_ENABLE)) {
        TRACE("CTopside::SonarConnect() - WriteTopsideReg(COM_CONTROL_REG, COM_STARTUP_ENABLE) failed.\n");
        return false;
    }
    if (!Pause(20))
        return false;
    if (WaitForStatusFlag(STATUS_STARTUP_DONE, 5000)) {
        m_bSonarConnected = true;
        SetSonarConnected(true);
        return true;
    }
    TRACE("CTopside::SonarConnect() - WaitForStatusFlag(STATUS_STARTUP_DONE, 5000) failed.  Timeout!\n");
    // Withdraws the start-up enable after a timeout. A failure here is only traced, since the call
    // returns false either way.
    if (!WriteTopsideReg(COM_CONTROL_REG, 0))
        TRACE("CTopside::SonarConnect() - WriteTopsideReg(COM_CONTROL_REG, 0) failed.\n");
    return false;
}

// Resets the sonar first and the topside control registers second, as the sonar can only be told
// to reset while the link to it still works. An early return leaves m_bSonarConnected set, so the
// call can be repeated.
bool CTopside::SonarDisconnect()
{
    if (!IsConnected())
        return false;
    if (!ForceTransmit()) {
        TRACE("CTopside::SonarDisconnect() - ForceTransmit() failed.\n");
        return false;
    }
    // The version read before the reset is the reference for the check after it.
    WORD first = 0;
    if (!ReadVersion(first)) {
        TRACE("CTopside::SonarDisonnect() - ReadVersion() failed!\n");
        return false;
    }
    if (!WriteSonarReg(SONAR_SYSTEM_COMMAND_REG, SONAR_RESET)) {
        TRACE("CTopside::SonarDisconnect() - WriteSonarReg(SONAR_SYSTEM_COMMAND_REG, SONAR_RESET) failed.\n");
        return false;
    }
    WORD second = 0;
    // A sonar in reset should not answer. If the same version still comes back, the reset had no
    // effect and is sent once more; a failed read or a different value is accepted as proof of the
    // reset.
    if (ReadVersion(second) && second == first) {
        TRACE("CTopside::SonarDisconnect() - ReadVersion() succeeded! Should have failed since we just reset the "
              "sonar. Sonar Version(%d).\n",
              second);
        if (!WriteSonarReg(SONAR_SYSTEM_COMMAND_REG, SONAR_RESET))
            return false;
    }
    if (!AutoTransmit()) {
        TRACE("CTopside::SonarDisconnect() - AutoTransmit() failed.\n");
        return false;
    }
    struct Step { unsigned reg, value; const char* failed; };
    static const Step steps[] = {
        {COM_CONTROL_REG, 0, "CTopside::SonarDisonnect() - WriteTopsideReg(COM_CONTROL_REG, 0) failed!\n"},
        {COM_CONTROL_REG, COM_RESET, "CTopside::SonarDisconnect() - WriteTopsideReg(COM_CONTROL_REG, COM_RESET) failed!\n"},
        {COM_CONTROL_REG, 0, "CTopside::SonarDisconnect() - WriteTopsideReg(COM_CONTROL_REG, 0) failed!\n"},
        {CONTROL_REG, 0, "CTopside::SonarDisconnect() - WriteTopsideReg(CONTROL_REG, 0) failed!\n"},
        {CONTROL_REG, CONTROL_RESET, "CTopside::SonarDisconnect() - WriteTopsideReg(CONTROL_REG, CONTROL_RESET) failed!\n"},
        {CONTROL_REG, 0, "CTopside::SonarDisconnect() - WriteTopsideReg(CONTROL_REG, 0) failed!\n"},
    };
    for (const Step& s : steps) {
        if (!WriteTopsideReg(s.reg, s.value)) {
            TRACE("%s", s.failed);
            return false;
        }
    }
    m_bSonarConnected = false;
    SetSonarConnected(false);
    return true;
}

bool CTopside::SetPower(bool on)
{
    if (!SetPowerEnable(on))
        return false;
    // The flag follows the command only once it has succeeded, so after a failure it keeps the
    // last state known to be commanded.
    m_bPowerOn = on;
    return true;
}

// Picks one fault by priority: output low, output high, then input low. Flags of 0x18, for
// example, have both 0x08 and 0x10 set and give FAULT_VOUT_HIGH. With none of these bits set,
// m_nFault keeps its earlier value.
void CTopside::SetFaultFromStatus(unsigned flags)
{
    if (flags & 0x0C)
        m_nFault = (flags & 0x04) ? FAULT_VOUT_LOW : FAULT_VOUT_HIGH;
    else if (flags & 0x10)
        m_nFault = FAULT_VIN_LOW1;
}

bool CTopside::PowerOn()
{
    m_nFault = FAULT_NONE;
    if (IsOldFirmware())
        return OldSetPowerOn();
    if (!SetPower(true)) {
        // The command itself failed, so the status register is asked for the reason. If that
        // cannot be read either, the link is taken to be at fault.
        unsigned flags = 0;
        if (ReadPowerStatus(flags))
            SetFaultFromStatus(flags);
        else
            m_nFault = FAULT_NETWORK;
        return false;
    }
    double degrees = 0;
    if (!ReadTemperature(degrees)) {
        m_nFault = FAULT_NETWORK;
        return false;
    }
    TRACE("Topside Temperature => %0.2fC\n", degrees);
    const std::uint64_t start = Now();
    TRACE("Waiting for power UP...");
    if (WaitForPowerUp()) {
        TRACE("Success. Took %d ms.\n", Since(start));
        return true;
    }
    // The output is switched off again when power did not come up, so a failed wait does not leave
    // it enabled.
    SetPower(false);
    TRACE("Failed. Took %d ms.\n", Since(start));
    return false;
}

bool CTopside::WaitForPowerUp()
{
    if (IsOldFirmware())
        return OldWaitForPowerUp();
    return PollPower(true, 2000, FAULT_POWER_UP_TIMEOUT);
}

// Reads the status about every 100 ms until bit 0 matches the wanted state. The state is tested
// before the fault bits, so a unit that reports power up succeeds even if a fault bit is set as
// well. The timeout is tested last, so at least one reading is taken and a late success still
// counts.
bool CTopside::PollPower(bool on, int timeoutMs, Fault timeoutFault)
{
    const std::uint64_t start = Now();
    m_nFault = FAULT_NONE;
    for (;;) {
        unsigned flags = 0;
        if (!ReadPowerStatus(flags)) {
            m_nFault = FAULT_NETWORK;
            TRACE("network command error!\n");
            return false;
        }
        if (((flags & 0x01) != 0) == on) {
            TRACE("successful!\n");
            return true;
        }
        // Only a power-up reports the output faults.
        if (on && (flags & 0x04)) {
            TRACE("VOUT LOW!\n");
            m_nFault = FAULT_VOUT_LOW;
            return false;
        }
        if (on && (flags & 0x08)) {
            TRACE("VOUT HIGH!\n");
            m_nFault = FAULT_VOUT_HIGH;
            return false;
        }
        if (on && (flags & 0x10)) {
            TRACE("VIN LOW!\n");
            m_nFault = FAULT_VIN_LOW1;
            return false;
        }
        if (Since(start) > timeoutMs) {
            TRACE("timeout!\n");
            m_nFault = timeoutFault;
            return false;
        }
        // Pause() failing means the wait was cancelled. m_nFault stays FAULT_NONE, which lets a
        // caller tell this from a timeout or a power fault.
        if (!Pause(100)) {
            TRACE("cancelled!\n");
            return false;
        }
    }
}

bool CTopside::PowerOff()
{
    m_nFault = FAULT_NONE;
    if (IsOldFirmware())
        return OldSetPowerOff();
    if (!SetPower(false)) {
        unsigned flags = 0;
        if (ReadPowerStatus(flags))
            SetFaultFromStatus(flags);
        else
            m_nFault = FAULT_NETWORK;
        return false;
    }
    TRACE("Waiting for power DOWN...");
    const std::uint64_t start = Now();
    const bool ok = WaitForPowerDown();
    TRACE(ok ? "Success. Took %d ms.\n" : "Failed. Took %d ms.\n", Since(start));
    return ok;
}

bool CTopside::WaitForPowerDown()
{
    if (IsOldFirmware())
        return OldWaitForPowerDown();
    return PollPower(false, 8000, FAULT_POWER_DOWN_TIMEOUT);
}

// False does not prove that the voltage is good, as a failed reading returns false too. Old
// firmware gets a limit 3 V lower: a threshold of 20.0 reports low only below 17.0.
bool CTopside::IsInputVoltageLow(double threshold)
{
    double vin = 0, vout = 0, iout = 0;
    if (!ReadPowerMonitor(vin, vout, iout))
        return false;
    return IsOldFirmware() ? vin < threshold - 3.0 : vin < threshold;
}

// Powers up in two moves: the output is enabled at a middle step and then raised to its working
// voltage. It expects m_nFault to be cleared beforehand, as PowerOn() does, and refuses to start
// otherwise.
bool CTopside::OldSetPowerOn()
{
    TRACE("CTopside::OldSetPowerOn() ");
    if (m_nFault != FAULT_NONE || !m_pStepper)
        return false;
    double vin = 0, vout = 0, iout = 0;
    // Switching off first gives a known starting state, and the input voltage is then measured
    // with the output disabled.
    if (!SetPower(false) || !ReadPowerMonitor(vin, vout, iout)) {
        m_nFault = FAULT_NETWORK;
        return false;
    }
    if (vin < 7.0) {
        m_nFault = FAULT_VIN_LOW1;
        return false;
    }
    // Step 32 stands for 18.8 V in kVoltage, so the output is low when it is enabled in the next
    // step.
    m_pStepper->SetStep(32);
    if (!SetPower(true)) {
        m_nFault = FAULT_NETWORK;
        return false;
    }
    // 33.0 V lies between 32.8 V (step 54) and 34.1 V (step 55) and is nearer the first, so this
    // climbs from step 32 to step 54.
    m_pStepper->SetVoltage(33.0);
    const std::uint64_t start = Now();
    TRACE("Waiting for power UP... ");
    if (OldWaitForPowerUp()) {
        TRACE("Success. Took %d ms.\n", Since(start));
        m_bPowerOn = true;
        return true;
    }
    // Undoes both moves after a failed wait, the voltage step first and then the enable.
    m_pStepper->SetStep(0);
    SetPower(false);
    TRACE("Failed. Took %d ms.\n", Since(start));
    return false;
}

// Accepts an output strictly between 30 V and 36 V. A reading above 36 V fails at once, while one
// below 30 V is tolerated for the first second so that the voltage can rise.
bool CTopside::OldWaitForPowerUp()
{
    TRACE("CTopside::OldWaitForPowerUp() ");
    const std::uint64_t start = Now();
    m_nFault = FAULT_NONE;
    for (;;) {
        double vin = 0, vout = 0, iout = 0;
        if (!ReadPowerMonitor(vin, vout, iout)) {
            m_nFault = FAULT_NETWORK;
            TRACE("network command error!\n");
            return false;
        }
        TRACE("dVOUT(%0.2f)\n", vout);
        const int elapsed = Since(start);
        if (elapsed > 1000 && vout < 30.0) {
            TRACE("VOUT_LOW\n");
            m_nFault = FAULT_VOUT_LOW;
            return false;
        }
        if (vout > 36.0) {
            TRACE("VOUT_HIGH\n");
            m_nFault = FAULT_VOUT_HIGH;
            return false;
        }
        if (vout > 30.0 && vout < 36.0) {
            TRACE(" SUCCESS POWERED ON!\n");
            return true;
        }
        // After the first second the checks above settle nearly any reading, so this is reached
        // only when the output sits at exactly 30.0 or 36.0 V.
        if (elapsed > 2000) {
            TRACE("timeout!\n");
            m_nFault = FAULT_POWER_UP_TIMEOUT;
            return false;
        }
        if (!Pause(100)) {
            TRACE("cancelled!\n");
            return false;
        }
    }
}

bool CTopside::OldSetPowerOff()
{
    m_nFault = FAULT_NONE;
    if (!m_pStepper)
        return false;
    if (!SetPower(false)) {
        m_nFault = FAULT_NETWORK;
        return false;
    }
    // The output is already disabled here, so stepping down only prepares the next power-up. Its
    // result is not checked.
    m_pStepper->SetStep(0);
    if (!OldWaitForPowerDown())
        return false;
    m_bPowerOn = false;
    return true;
}

// There is no status bit to watch on this path, so the output counts as down once it measures
// below the input. A reading of 24 V in and 20 V out ends the wait; equal values keep it polling,
// for up to 8 s.
bool CTopside::OldWaitForPowerDown()
{
    TRACE("CTopside::OldWaitForPowerDown() ");
    const std::uint64_t start = Now();
    m_nFault = FAULT_NONE;
    for (;;) {
        double vin = 0, vout = 0, iout = 0;
        if (!ReadPowerMonitor(vin, vout, iout)) {
            m_nFault = FAULT_NETWORK;
            TRACE("network command error!\n");
            return false;
        }
        if (vin > vout) {
            TRACE("successful!\n");
            return true;
        }
        if (Since(start) > 8000) {
            m_nFault = FAULT_POWER_DOWN_TIMEOUT;
            TRACE("timeout!\n");
            return false;
        }
        if (!Pause(100)) {
            TRACE("cancelled!\n");
            return false;
        }
    }
}

bool CTopside::ReadVersion(WORD& version)
{
    return ReadSonarReg(SONAR_VERSION_REG, version);
}

// The high byte is the major and the low byte the minor number: 0x0203 gives 2 and 3. On failure
// both are set to 0, so the outputs are defined either way.
bool CTopside::GetVersion(int& major, int& minor)
{
    WORD v = 0;
    const bool ok = ReadVersion(v);
    major = ok ? v >> 8 : 0;
    minor = ok ? v & 0xFF : 0;
    return ok;
}

bool CTopside::GetMode(int& mode)
{
    if (!m_bSonarConnected)
        return false;
    WORD v = 0;
    if (!ReadVersion(v))
        return false;
    TRACE("VERSION %d.%d\n", v >> 8, v & 0xFF);
    // A value above 255 means a major number of at least 1, which marks the application. 0x0105 is
    // application mode, 0x0005 factory mode.
    mode = v > 255 ? APPLICATION_MODE : FACTORY_MODE;
    return true;
}

// The mode is chosen by the address the sonar is reconfigured from. The sonar then has to be
// started afresh, so success also depends on the full SonarConnect() sequence.
bool CTopside::SetMode(int mode)
{
    if (!m_bSonarConnected || (mode != FACTORY_MODE && mode != APPLICATION_MODE))
        return false;
    if (!Reconfigure(mode == FACTORY_MODE ? 0u : 0x100000u))
        return false;
    return SonarConnect();
}

bool CTopside::ReadTemperature(double& degrees)
{
    if (!IsConnected())
        return false;
    WORD v = 0;
    if (!ReadTopsideReg(TEMPERATURE_REG, v))
        return false;
    // Bit 13 is the sign of a 14-bit value, so subtracting 0x4000 extends it. 0x3FE0 becomes -32,
    // which gives -1 degree.
    const int raw = (v & 0x2000) ? int(v) - 0x4000 : int(v);
    degrees = static_cast<double>(raw / 32);
    return true;
}

WORD CTopside::EepromSum(const BYTE* image)
{
    unsigned sum = 0;
    // Bytes 2 and 3 hold the stored checksum and cannot be part of their own sum. The other 62
    // bytes add up to at most 15810, so the sum fits a WORD.
    for (int i = 0; i < 64; ++i)
        if (i != 2 && i != 3)
            sum += image[i];
    return static_cast<WORD>(sum & 0xFFFF);
}

// Both fields are stored low byte first. An image of zeros is rejected because its format is 0,
// not 2.
bool CTopside::IsEepromValid(const BYTE* image)
{
    const WORD format = static_cast<WORD>(image[0] | (image[1] << 8));
    const WORD check = static_cast<WORD>(image[2] | (image[3] << 8));
    return format == 2 && check == EepromSum(image);
}

// The image buffer must hold 64 bytes. It comes back either complete and valid or zeroed, so a
// caller does not see a partial image.
bool CTopside::ReadEeprom(int side, BYTE* image)
{
    if (!m_bSonarConnected || !image)
        return false;
    std::memset(image, 0, 64);
    // Transmission is forced and the run stopped for the whole transfer. A failed byte leaves the
    // loop with break instead of returning, so access is closed, automatic transmission restored
    // and the run resumed in that case too.
    ForceTransmit();
    SetRunEnable(false);
    WORD version = 0;
    if (ReadVersion(version))
        TRACE("SONAR_VERSION_REG = 0x%04X\r\n", version);
    else
        TRACE("SONAR_VERSION_REG = FAILED!\r\n");
    WriteSonarReg(SONAR_ACCESS_REG, 128);
    bool all = true;
    for (int i = 0; i < 64; ++i) {
        WORD v = 0;
        // The byte index travels in the high byte of the word sent with the read, and the data
        // comes back in the low byte.
        if (!ReadSonarReg(EepromReg(side), v, static_cast<WORD>(i << 8))) {
            all = false;
            break;
        }
        image[i] = static_cast<BYTE>(v & 0xFF);
    }
    const bool valid = all && IsEepromValid(image);
    WriteSonarReg(SONAR_ACCESS_REG, 0);
    AutoTransmit();
    SetRunEnable(true);
    if (!valid)
        std::memset(image, 0, 64);
    return valid;
}

bool CTopside::WriteEeprom(int side, BYTE* image)
{
    if (!m_bSonarConnected || !image)
        return false;
    unsigned sum = 0;
    for (int i = 0; i < 64; ++i)
        sum += image[i];
    image[2] = static_cast<BYTE>(sum & 0xFF);
    image[3] = static_cast<BYTE>((sum >> 8) & 0xFF);
    ForceTransmit();
    SetRunEnable(false);
    WriteSonarReg(SONAR_ACCESS_REG, 128);
    bool all = true;
    for (int i = 0; i < 64; ++i) {
        // One word carries the index in its high byte and the data in its low byte: index 5 with
        // 0xAB is sent as 0x05AB. The 10 ms pause spaces the writes, and cancelling it ends the
        // loop with the image partly written.
        if (!WriteSonarReg(EepromReg(side), static_cast<unsigned>((i << 8) | image[i])) || !Pause(10)) {
            all = false;
            break;
        }
    }
    WriteSonarReg(SONAR_ACCESS_REG, 0);
    AutoTransmit();
    SetRunEnable(true);
    return all;
}

// Issues three commands in a fixed order, the second carrying the target address. The first two
// must leave the sonar idle before the next is sent; the last is followed by a fixed pause instead
// of a busy check.
bool CTopside::Reconfigure(unsigned address)
{
    ForceTransmit();
    WriteSonarReg(SONAR_CONFIG_ADDRESS_LO_REG, 0);
    WriteSonarReg(SONAR_CONFIG_ADDRESS_HI_REG, 0);
    WriteSonarReg(SONAR_CONFIG_COMMAND_REG, 0x68);
    if (!Pause(10) || !WaitForSonarIdle(100))
        return false;
    ForceTransmit();
    WriteSonarReg(SONAR_CONFIG_COMMAND_REG, 0);
    // The address is sent divided by 4 and split into 16-bit halves, so the high half is a shift
    // by 18 in total. 0x100000 becomes 0x40000, sent as 0 in the low register and 4 in the high
    // one.
    WriteSonarReg(SONAR_CONFIG_ADDRESS_LO_REG, (address >> 2) & 0xFFFF);
    WriteSonarReg(SONAR_CONFIG_ADDRESS_HI_REG, address >> 18);
    WriteSonarReg(SONAR_CONFIG_COMMAND_REG, 0x88);
    if (!Pause(10) || !WaitForSonarIdle(100))
        return false;
    ForceTransmit();
    WriteSonarReg(SONAR_CONFIG_COMMAND_REG, 0);
    WriteSonarReg(SONAR_CONFIG_ADDRESS_LO_REG, 0);
    WriteSonarReg(SONAR_CONFIG_ADDRESS_HI_REG, 0);
    WriteSonarReg(SONAR_CONFIG_COMMAND_REG, 2);
    if (!Pause(110))
        return false;
    AutoTransmit();
    return true;
}

bool CTopside::WaitForSonarIdle(unsigned timeoutMs)
{
    const std::uint64_t start = Now();
    for (;;) {
        if (!Pause(1))
            return false;
        WORD v = 0;
        if (!ReadSonarReg(SONAR_BUSY_REG, v))
            return false;
        // The deadline is tested before the value, so an idle reading that arrives at or after the
        // timeout still counts as a failure.
        if (Now() >= start + timeoutMs)
            return false;
        if (v == 0)
            return true;
    }
}

// ---------------------------------------------------------------------------------------------

const double COutputVoltageStepper::kVoltage[TABLE_SIZE] = {
    11.5, 11.7, 11.9, 12.0, 12.2, 12.3, 12.5, 12.6, 12.8, 13.0, 13.2, 13.3, 13.5, 13.7, 13.9, 14.1,
    14.3, 14.5, 14.8, 15.0, 15.2, 15.5, 15.7, 16.0, 16.3, 16.5, 16.8, 17.1, 17.4, 17.7, 18.1, 18.4,
    18.8, 19.2, 19.5, 19.9, 20.4, 20.8, 21.3, 21.7, 22.2, 22.8, 23.3, 23.9, 24.5, 25.1, 25.8, 26.5,
    27.2, 28.0, 28.9, 29.8, 30.7, 31.7, 32.8, 34.1, 35.5, 37.2, 38.9, 40.9, 43.0, 45.4, 48.0, 50.9};

// Steps the hardware down through the owner, so the owner and its link must still be usable when
// the stepper is destroyed.
COutputVoltageStepper::~COutputVoltageStepper()
{
    SetStep(0);
}

// Moves one step and waits up to 1 s for the unit to confirm it. m_nStep changes only after that
// confirmation and stops at 0, even though the hardware command is sent at 0 as well; Reset()
// depends on this.
bool COutputVoltageStepper::StepDown()
{
    if (!m_pOwner)
        return false;
    if (!m_bEnabled)
        return true;
    m_pOwner->WriteTopsideReg(CTopside::VOUT_STEP_DOWN_REG, 1);
    if (!m_pOwner->WaitForStatusFlag(CTopside::STATUS_STEP_DONE, 1000))
        return false;
    m_nStep = m_nStep - 1 < 0 ? 0 : m_nStep - 1;
    return true;
}

bool COutputVoltageStepper::StepUp()
{
    if (!m_pOwner)
        return false;
    if (!m_bEnabled)
        return true;
    m_pOwner->WriteTopsideReg(CTopside::VOUT_STEP_UP_REG, 1);
    if (!m_pOwner->WaitForStatusFlag(CTopside::STATUS_STEP_DONE, 1000))
        return false;
    m_nStep = m_nStep + 1 > MAX_STEP ? MAX_STEP : m_nStep + 1;
    return true;
}

// Walks from the counted position to the clamped target one step at a time. A failure or
// cancellation stops it part way, with m_nStep at the last confirmed step. While disabled it
// reports success without moving.
bool COutputVoltageStepper::SetStep(int n)
{
    if (!m_pOwner)
        return false;
    if (!m_bEnabled)
        return true;
    n = n < 0 ? 0 : (n > MAX_STEP ? MAX_STEP : n);
    while (n < m_nStep) {
        if (m_pOwner->IsCancelled() || !StepDown())
            return false;
    }
    // Going up, each step is followed by 50 ms for the output to settle, and Pause() also notices
    // a cancellation. Going down has no pause, which is why that loop asks IsCancelled() itself.
    while (m_nStep < n) {
        if (!StepUp() || !m_pOwner->Pause(50))
            return false;
    }
    return true;
}

// Finds the pair of table entries around the voltage and returns the index of the nearer one; a
// tie goes to the higher. A voltage outside the table gives 0, the lowest output.
int COutputVoltageStepper::StepForVoltage(double v)
{
    for (int i = 0; i + 1 < TABLE_SIZE; ++i) {
        if (kVoltage[i] <= v && v < kVoltage[i + 1])
            return std::abs(kVoltage[i] - v) < std::abs(kVoltage[i + 1] - v) ? i : i + 1;
    }
    return 0;
}

// Returns the step actually reached, which differs from the requested one if stepping failed. The
// limits of 18 V and 36 V map to steps 30 (18.1 V) and 56 (35.5 V), so the range of steps used
// here is narrower than the table.
int COutputVoltageStepper::SetVoltage(double volts)
{
    if (!m_pOwner)
        return 0;
    volts = volts < 18.0 ? 18.0 : (volts > 36.0 ? 36.0 : volts);
    SetStep(StepForVoltage(volts));
    return m_nStep;
}

void COutputVoltageStepper::Reset()
{
    if (!m_pOwner)
        return;
    // The hardware may stand at a step other than the one counted, so the output is driven down 64
    // times, once per table entry, to bring both to the bottom. Single failures are ignored, but a
    // cancellation ends the reset.
    for (int i = 0; i < 64; ++i) {
        if (m_pOwner->IsCancelled())
            return;
        StepDown();
    }
    // From the bottom, climbs to the middle step from which OldSetPowerOn() starts, which takes at
    // least 1.6 s in pauses alone.
    SetStep(32);
}
