// The state thread of the TEV manager: every device exchange happens here.
#include "sonar/TEVSonarManager.h"

#include "app/kit/Messages.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>

// Drives the TEV device as a state machine: Run calls the handler for the current state, stores
// the state it returns and repeats until STOP. A normal start goes IDLE, INITIALIZE, CONNECT,
// DISCOVER, RUN; an error goes through ERROR to SHUTDOWN, or to RESTART and back to INITIALIZE.
// Handlers pass facts on through members such as the error code, the identity and the retry
// counters, many of which MachineInitialize resets. MachineRun takes settings requests and channel
// edits from queues, and messages for the operator are raised as pending flags.
int CTEVSonarManager::Run()
{
    m_bMachineRunning.store(true);
    while (m_nCurrentState.load() > TEV_STATE_STOP) {
        const int current = m_nCurrentState.load();
        int next;
        switch (current) {
        case TEV_STATE_IDLE: next = MachineIdle(); break;
        case TEV_STATE_INITIALIZE: next = MachineInitialize(); break;
        case TEV_STATE_CONNECT: next = MachineConnect(); break;
        case TEV_STATE_DISCOVER: next = MachineDiscover(); break;
        case TEV_STATE_RUN: next = MachineRun(); break;
        case TEV_STATE_ERROR: next = MachineError(); break;
        default: next = MachineShutdown(); break;
        }
        // A wanted stop overrides the handler's choice: a working state goes through SHUTDOWN
        // first so that the device is torn down, while SHUTDOWN and RESTART, whose handler has
        // just done that, go straight to STOP.
        if (StopWanted() && next != TEV_STATE_STOP)
            next = current == TEV_STATE_SHUTDOWN || current == TEV_STATE_RESTART ? TEV_STATE_STOP : TEV_STATE_SHUTDOWN;
        if (next != current)
            Log("Current State(%s) Next State(%s)\n", GetStateName(current), GetStateName(next));
        m_nNextState = next;
        // Stored only after the handler has returned, because MachineShutdown reads this member to
        // tell a RESTART from a SHUTDOWN.
        m_nCurrentState.store(next);
        if (next > TEV_STATE_STOP)
            Wait(10);
    }
    m_bMachineRunning.store(false);
    return 0;
}

int CTEVSonarManager::MachineIdle()
{
    if (m_bStartRequested.exchange(false))
        return TEV_STATE_INITIALIZE;
    if (!m_bRunning.load())
        return TEV_STATE_SHUTDOWN;
    Wait(10);
    return TEV_STATE_IDLE;
}

int CTEVSonarManager::MachineInitialize()
{
    {
        std::lock_guard<std::mutex> g(m_IdentityLock);
        m_Identity.tcuMajor = m_Identity.tcuMinor = m_Identity.tcuRevision = 0;
        m_Identity.tcuSerial.clear();
        m_Identity.sonarMajor = m_Identity.sonarMinor = 0;
    }
    m_Announce.ClearNewBox();
    m_Announce.Clear();
    {
        std::lock_guard<std::mutex> gm(m_MasterLock);
        if (m_bHaveMaster) {
            std::lock_guard<std::mutex> g(m_CurrentLock);
            // The link state describes the connection, not the operator's settings, so it is
            // carried over the copy of the master.
            const int link = m_Current.LinkState;
            m_Current = m_Master;
            m_Current.LinkState = link;
        } else {
            Log("Failed to Get the Initial Settings.");
        }
    }
    // A restart starts the SYNC generator again: files keep rotating, and a file begun
    // after the restart opens with a SYNC of its own.
    if (!m_SyncGen.IsRunning())
        m_SyncGen.Start();
    if (!m_Announce.Listen())
        Log("Failed to listen for the topside's announcements.");
    m_bPinging.store(false);
    m_bForceNextApply = false;
    m_bErrorBoxPending.store(false);
    m_bBatteryQuestionPending.store(false);
    m_nErrorCode.store(0);
    m_nPowerStatus = 0;
    m_nBatteryLowCount.store(0);
    m_nConnectAttempts = 0;
    m_nCommandErrorCount.store(0);
    m_nLowCurrentCount.store(0);
    return m_bRunning.load() ? TEV_STATE_CONNECT : TEV_STATE_STOP;
}

int CTEVSonarManager::MachineConnect()
{
    SetLinkState(SONAR_NOT_CONNECTED);
    if (!m_Announce.HasNewBox()) {
        // The counter covers missing announcements and refused connections alike. With no box at
        // all, the first three passes wait a second each and the fourth gives the error.
        if (++m_nConnectAttempts > 3) {
            SetError(TEV_ERROR_CONNECT_TOPSIDE);
            return TEV_STATE_ERROR;
        }
        Wait(1000);
        return TEV_STATE_CONNECT;
    }
    std::string name, address;
    m_Announce.GetName(0, name);
    m_Announce.GetAddressText(0, address);
    Log("Topside Box Found => %s @ %s\n", name.c_str(), address.c_str());
    {
        std::lock_guard<std::mutex> g(m_IdentityLock);
        m_sUnitAddress = address;
    }
    // A retry after a mode or UDP failure arrives with the old connection still open, as those
    // paths only switch the power off.
    m_Topside.Disconnect();
    if (!m_Topside.Connect(address.c_str())) {
        Log("Failed to connect to the Topside Box at %s\n", address.c_str());
        if (++m_nConnectAttempts > 3) {
            SetError(TEV_ERROR_CONNECT_TOPSIDE);
            return TEV_STATE_ERROR;
        }
        return TEV_STATE_CONNECT;
    }

    if (IsBatteryLow()) {
        // The operator is asked only the first time after MachineInitialize; later passes just
        // count, so connect retries do not raise the question again.
        if (m_nBatteryLowCount.load() < 1) {
            // Set before the question is raised, so that the answer cannot come first.
            m_bOperatorWait.store(true);
            m_bBatteryQuestionPending.store(true);
            while (m_bOperatorWait.load() && Wait(100)) {
            }
            ++m_nBatteryLowCount;
            LogAlways("TCU Battery Low Count(%d)", m_nBatteryLowCount.load());
            if (StopWanted())
                return TEV_STATE_SHUTDOWN;
        } else {
            ++m_nBatteryLowCount;
            LogAlways("TCU Battery Low Count(%d)", m_nBatteryLowCount.load());
        }
    }

    m_nPowerFault.store(0);
    if (!m_Topside.PowerOn()) {
        m_nPowerFault.store(m_Topside.GetFault());
        m_Topside.PowerOff();
        Log("Failed to turn the power ON.");
        SetError(TEV_ERROR_POWER);
        return TEV_STATE_ERROR;
    }
    if (!m_Topside.SonarConnect()) {
        m_Topside.PowerOff();
        Log("Failed to connect to the Sonar.");
        SetError(TEV_ERROR_CONNECT_SONAR);
        return TEV_STATE_ERROR;
    }
    int mode = 1;
    if (!m_Topside.GetMode(mode))
        return ModeCycleFailed(kModeReadFailed);
    // A unit in factory mode is switched and then asked again: the test below relies on the mode
    // read back, not on SetMode having returned true.
    if (mode == CTopside::FACTORY_MODE) {
        if (!m_Topside.SetMode(CTopside::APPLICATION_MODE))
            return ModeCycleFailed(kModeSetFailed);
        if (!m_Topside.GetMode(mode))
            return ModeCycleFailed(kModeReadFailed);
    }
    if (mode != CTopside::APPLICATION_MODE)
        return ModeCycleFailed(kModeFactory);
    m_nModeCycles = 0;
    Log("Application Mode!");

    // Only the chosen unit's datagrams are taken.
    std::uint32_t unit = 0;
    // inet_pton yields network byte order and the filter is given host order, hence ntohl. If the
    // text does not parse, the filter is left as it was.
    if (::inet_pton(AF_INET, address.c_str(), &unit) == 1)
        m_Receiver.SetSourceFilter(ntohl(unit));
    if (!m_Receiver.Listen()) {
        m_Topside.PowerOff();
        Log("Failed to connect UDP receive.");
        m_bBindBoxPending.store(true);
        Wait(1000);
        return TEV_STATE_CONNECT;
    }
    m_Receiver.SetReceiveBufferSize(m_nReceiveBufferSize);
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(m_Receiver.GetSocket(), SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0)
        granted = 0;
    m_nGrantedReceiveBuffer.store(granted);
    Log("Receive buffer %d bytes asked, %d granted", m_nReceiveBufferSize, granted);
    m_Announce.StopListening();
    return TEV_STATE_DISCOVER;
}

// Switches the power off and sends the machine back to CONNECT, which powers the unit up again, so
// each failure costs a full power cycle. m_nModeCycles holds failures in a row and is cleared on
// success; m_nModeCyclesSeen keeps rising.
int CTEVSonarManager::ModeCycleFailed(int reason)
{
    m_Topside.PowerOff();
    Log("%s", ModeFailureText(reason));
    ++m_nModeCyclesSeen;
    // The retries go on; after the third cycle in a row the operator hears why, once a start.
    if (++m_nModeCycles >= 3 && !m_bModeBoxShown) {
        m_bModeBoxShown = true;
        m_nModeFailure.store(reason);
        m_bModeBoxPending.store(true);
    }
    return TEV_STATE_CONNECT;
}

// Identifies the devices, then programs them. The order matters: SetupAuxPort needs the stored
// sonar version, WriteSystemRegisters sets ACCESS again after the aux queries have left it at
// 0x100, and ApplyInitialSettings needs the part codes that DiscoverTransducers reads.
int CTEVSonarManager::MachineDiscover()
{
    SetLinkState(SONAR_DISCOVERY);
    Identity id = GetIdentity();
    m_Topside.ReadFirmwareVersion(id.tcuMajor, id.tcuMinor, id.tcuRevision);
    char serial[33] = {};
    if (m_Topside.ReadString(serial, 32))
        id.tcuSerial.assign(serial, strnlen(serial, 32));
    m_Topside.GetVersion(id.sonarMajor, id.sonarMinor);
    {
        std::lock_guard<std::mutex> g(m_IdentityLock);
        m_Identity.tcuMajor = id.tcuMajor;
        m_Identity.tcuMinor = id.tcuMinor;
        m_Identity.tcuRevision = id.tcuRevision;
        m_Identity.tcuSerial = id.tcuSerial;
        m_Identity.sonarMajor = id.sonarMajor;
        m_Identity.sonarMinor = id.sonarMinor;
    }
    SetupAuxPort();
    WriteSystemRegisters(false);
    CopyAuxInfo();
    DiscoverTransducers();
    ReportCaps();
    ApplyInitialSettings();
    SetLinkState(SONAR_CONNECTED);
    m_bRefreshPending.store(true);
    return TEV_STATE_RUN;
}

bool CTEVSonarManager::ApplyInitialSettings()
{
    Log("Filling Initial Settings:");
    CSonarSettings record;
    {
        std::lock_guard<std::mutex> g(m_MasterLock);
        if (m_bHaveMaster)
            record = m_Master;
        else
            record = GetCurrentSettings();
    }
    // Forced, because MachineInitialize has already copied the master into the current settings: a
    // plain comparison would find nothing changed and write nothing to the freshly powered sonar.
    if (!ApplySettings(record, true)) {
        Log("Failed to Set the Settings.");
        return false;
    }
    return true;
}

int CTEVSonarManager::MachineRun()
{
    const DWORD now = platform::GetTickCount32();
    bool apply = false, force = false;
    CSonarSettings record;
    if (m_Requests.GetCount() > 0) {
        // The queue is drained and the last request wins; each is a full set of settings, so
        // earlier ones can be skipped.
        while (m_Requests.Pop(record))
            apply = true;
    }
    if (!apply)
        record = GetCurrentSettings();
    CTEVChannelConfig oldPort, oldStbd;
    if (m_PortQueue.GetCount() > 0 || m_StbdQueue.GetCount() > 0) {
        CTEVChannelConfig port, stbd, item;
        {
            std::lock_guard<std::mutex> g(m_ConfigLock);
            port = oldPort = m_PortConfig;
            stbd = oldStbd = m_StbdConfig;
        }
        // A side with nothing queued keeps what is in force.
        while (m_PortQueue.Pop(item))
            port = item;
        while (m_StbdQueue.Pop(item))
            stbd = item;
        {
            std::lock_guard<std::mutex> g(m_ConfigLock);
            // The edits are installed before ApplySettings, which reads the configurations in
            // force. Force is needed because PlanSettings compares only settings and would not
            // notice a changed configuration.
            m_PortConfig = port;
            m_StbdConfig = stbd;
        }
        apply = force = true;
    }
    if (m_bAltimeterRangePending.exchange(false))
        SetAltimeterRange(GetCurrentSettings().Range, false);
    if (apply) {
        if (!ApplySettings(record, force)) {
            if (force) {
                // The channel edits did not reach the sonar: those in force stay.
                std::lock_guard<std::mutex> g(m_ConfigLock);
                m_PortConfig = oldPort;
                m_StbdConfig = oldStbd;
            }
            // The count starts at MachineInitialize and a success does not clear it here, so four
            // refusals need not be in a row to end the run.
            if (++m_nCommandErrorCount >= 4) {
                Log("-> Too many command errors.");
                return TEV_STATE_ERROR;
            }
        }
        // Catches failures inside ApplySettings that are reported only through the error code, as
        // WriteWaveform does.
        if (m_nErrorCode.load() != 0)
            return TEV_STATE_ERROR;
    }
    // The signed difference survives the wrap of the 32-bit tick count: a deadline of 0xFFFFFFF0
    // and a tick of 5 give 21, so the poll is due.
    if (!m_bPinging.load() && static_cast<std::int32_t>(now - m_dwNextAuxPoll) > 0) {
        m_Topside.ForceTransmit();
        m_dwNextAuxPoll = now + 100;
        m_Topside.WriteSonarReg(3, 0);
        DWORD words[256] = {};
        if (m_Topside.ReadBlock(3, m_bAuxEnabled ? 0x112A : 0x2A, words, 256)) {
            m_Receiver.DecodeAuxWords(words, 256);
            m_Receiver.ProcessAuxMessage();
        }
        m_Topside.AutoTransmit();
    }
    // ApplySettings above may have moved the data time past now. The signed difference is then
    // slightly negative; unsigned, it would look like weeks of silence and raise the error.
    if (m_bPinging.load() && static_cast<std::int32_t>(now - m_Receiver.GetLastDataTime()) > 10000) {
        SetError(TEV_ERROR_NO_STREAM);
        return TEV_STATE_ERROR;
    }
    if (static_cast<std::int32_t>(now - m_dwNextPowerPoll) > 0) {
        m_dwNextPowerPoll = now + 500;
        double vin = 0, vout = 0, iout = 0, temperature = 0;
        if (!m_Topside.ReadPowerMonitor(vin, vout, iout) || !m_Topside.ReadTemperature(temperature)) {
            SetError(TEV_ERROR_COMMAND_TIMEOUT);
            return TEV_STATE_ERROR;
        }
        if (GetIdentity().tcuMajor >= 2) {
            unsigned stbd = 0, port = 0;
            if (!m_Topside.QueryValue(34, 0, stbd) || !m_Topside.QueryValue(34, 1, port)) {
                SetError(TEV_ERROR_COMMAND_TIMEOUT);
                return TEV_STATE_ERROR;
            }
            m_Receiver.SetStbdDuty(static_cast<float>(stbd) / 100.0f);
            m_Receiver.SetPortDuty(static_cast<float>(port) / 100.0f);
        }
        m_Receiver.SetPowerReadings(vin, vout, iout);
        m_Receiver.SetTopsideTemperature(temperature);
        if (m_dDetectCurrent > iout) {
            Log("CTEVSonarManager::MachineRun() Current Too Low! VIN(%0.2fV) VOUT(%0.2fV) IOUT(%0.2fmA) "
                "Threshold(%0.2fmA)\n",
                vin, vout, iout * 1000.0, m_dDetectCurrent * 1000.0);
            // Five low readings in a row are needed, a little over two seconds at 500 ms a poll,
            // so a brief dip does not end the run. One good reading clears the count.
            if (++m_nLowCurrentCount > 4) {
                m_nLowCurrentCount.store(0);
                SetError(TEV_ERROR_LINK);
                return TEV_STATE_ERROR;
            }
        } else {
            m_nLowCurrentCount.store(0);
        }
    }
    return TEV_STATE_RUN;
}

// Chooses between retrying and giving up: checksum, timeout and stream errors go to RESTART
// without asking, since setting the link up again may cure them; the others raise the error box
// and shut down. The power status is read first, before the shutdown closes the connection.
int CTEVSonarManager::MachineError()
{
    unsigned status = 0;
    if (m_Topside.ReadPowerStatus(status))
        m_nPowerStatus = status;
    switch (m_nErrorCode.load()) {
    case TEV_ERROR_LINK:
        m_bErrorBoxPending.store(true);
        m_Topside.SetSonarConnected(false);
        SetLinkState(SONAR_LINK_ERROR);
        return TEV_STATE_SHUTDOWN;
    case TEV_ERROR_CHECKSUM:
    case TEV_ERROR_COMMAND_TIMEOUT:
    case TEV_ERROR_NO_STREAM:
        SetLinkState(SONAR_ERROR);
        ++m_nRestarts;
        return TEV_STATE_RESTART;
    case TEV_ERROR_CONNECT_SONAR:
        m_bErrorBoxPending.store(true);
        m_Topside.SetSonarConnected(false);
        return TEV_STATE_SHUTDOWN;
    default:
        m_bErrorBoxPending.store(true);
        return TEV_STATE_SHUTDOWN;
    }
}

// Serves SHUTDOWN, RESTART and any unknown state. The other topside calls come before Disconnect,
// while the connection is still there. A restart returns early to INITIALIZE; otherwise the SYNC
// generator stops too and the machine ends.
int CTEVSonarManager::MachineShutdown()
{
    const int current = m_nCurrentState.load();
    m_Topside.SonarDisconnect();
    m_Topside.PowerOff();
    m_Receiver.StopListening();
    m_Announce.StopListening();
    m_Topside.SetRunEnable(false);
    m_Topside.Disconnect();
    m_bPinging.store(false);
    if (current == TEV_STATE_RESTART) {
        // SYNC keeps going across the restart; a fresh master copy is asked for.
        m_bMasterWanted.store(true);
        return TEV_STATE_INITIALIZE;
    }
    m_SyncGen.Stop();
    if (current == TEV_STATE_SHUTDOWN)
        SetLinkState(SONAR_NOT_CONNECTED);
    return TEV_STATE_STOP;
}
