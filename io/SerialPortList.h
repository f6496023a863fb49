#pragma once
// The machine's serial ports for the settings pages: tty devices with a real device behind
// them in sysfs, typed by their description, then the "COMn" names the program's registry
// maps; each with whether it could be opened at the time of listing.
#include "platform/Types.h"

#include <string>
#include <vector>

// False for an empty text; true when every character is a decimal digit (or ':' if allowed).
bool IsNumeric(const char* text, bool allowColon);

// "USB", "VIRTUAL", "BLUETOOTH" or empty, from a port's description.
std::string SerialPortTypeFromDescription(const std::string& description);

// The tty devices under sysRoot/class/tty that have a device behind them, as device paths
// under devRoot, with a description made from their bus, driver and product.
BOOL EnumPortsUsingSetupAPI(std::vector<std::string>& names, std::vector<std::string>& descriptions,
                            const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");
// The "COMn" names that the registry's "Serial Ports" key maps to a device.
BOOL EnumPortsUsingRegistry(std::vector<std::string>& names);

enum class TerminalCheck { Terminal, Missing, NotTerminal, CannotOpen };
// Whether path (symbolic links followed) is a terminal: a character device that isatty
// accepts. Nothing else is ever opened. A character device that refuses to open now (held by
// another program, no permission, a locked pseudo-terminal) is CannotOpen, with the reason
// in *error: it may well be a terminal.
TerminalCheck CheckTerminalDevice(const std::string& path, int* error = nullptr);

// The stable name of a device: its link in devRoot/serial/by-id when there is one (USB
// adapters keep it across replugging), else the device as given.
std::string StableSerialPortName(const std::string& device, const std::string& devRoot = "/dev");

// Whether the port can be taken now: a port held by another program (or by this one) is not.
bool IsSerialPortAvailable(const std::string& name);

// Whether two port names ("COMn" names, paths, links) lead to the same device.
bool IsSameSerialDevice(const std::string& a, const std::string& b);
// The operator's words for why a port did not open, from the system's error number; empty
// for 0.
std::string SerialOpenFailureReason(int error);

class CSerialPort {
public:
    CSerialPort() = default;
    CSerialPort(const std::string& name, const std::string& type);
    virtual ~CSerialPort() = default;
    CSerialPort(const CSerialPort&) = default;
    CSerialPort& operator=(const CSerialPort&) = default;

    // A port listed with its description: the type comes from the description.
    static CSerialPort FromDescription(const std::string& name, const std::string& description);

    const std::string& GetName() const { return m_strName; }
    const std::string& GetType() const { return m_strType; }
    bool IsAvailable() const { return m_bAvailable; }

private:
    std::string m_strName;
    std::string m_strType;
    bool m_bAvailable = false;
};

class CSerialPortList {
public:
    CSerialPortList() = default;
    virtual ~CSerialPortList() = default;

    int Refresh();
    int GetCount() const { return static_cast<int>(m_Ports.size()); }
    std::string GetDisplayName(int i) const;
    std::string GetPortName(int i) const;
    std::string GetPortType(int i) const;
    bool IsAvailable(int i) const;

    // Where Refresh looks (tests point it at a tree of their own).
    void SetRoots(const std::string& sysRoot, const std::string& devRoot);

private:
    std::vector<CSerialPort> m_Ports;
    std::string m_strSysRoot = "/sys";
    std::string m_strDevRoot = "/dev";
};
