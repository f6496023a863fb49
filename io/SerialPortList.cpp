/*
 * Builds the list of serial ports from two sources and answers questions about single ports.
 * Refresh first walks the tty class directory, where each accepted entry gets a description that
 * later decides its type, then adds the registry names whose device is not listed yet. Each listed
 * port is probed once, as it is constructed, so the stored availability is a snapshot that ages
 * until the next Refresh. The getters that take an index read that snapshot and answer an index
 * out of range with an empty string or false.
 */
#include "io/SerialPortList.h"

#include "io/Serial.h"
#include "platform/Format.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be read gives the same empty string as an empty one, so callers test only for
// empty.
std::string ReadFirstLine(const fs::path& p)
{
    std::ifstream in(p);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

std::string Lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Orders ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Cuts the digits off the end: "ttyS10" becomes ("ttyS", 10) and "ttyS2" becomes ("ttyS", 2).
    // Pairs compare the prefix first, then the number, so 2 sorts before 10.
    auto split = [](const std::string& s) {
        size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1])))
            --i;
        // Nine digits fit a long of any size, so stol cannot overflow. No digits, or ten and more,
        // give -1, which sorts before the numbered names of the same prefix.
        long n = i < s.size() && s.size() - i < 10 ? std::stol(s.substr(i)) : -1;
        return std::make_pair(s.substr(0, i), n);
    };
    return split(a) < split(b);
}

// The product name of the USB device a tty hangs off, looking a few levels up.
std::string UsbProduct(const fs::path& deviceDir)
{
    fs::path p = deviceDir;
    // Looks at the device itself and three parents. The count also ends the walk at the root,
    // whose parent path is the root again.
    for (int i = 0; i < 4 && !p.empty(); ++i) {
        std::error_code ec;
        if (fs::exists(p / "product", ec))
            return ReadFirstLine(p / "product");
        p = p.parent_path();
    }
    return {};
}

// The order of the tests decides: rfcomm comes first because its device path is empty, and USB
// comes before the driver tests. SerialPortTypeFromDescription searches these texts for its key
// words, so rewording one can change the port's type.
std::string Describe(const std::string& tty, const fs::path& classDir, const fs::path& device,
                     const std::string& driver, bool* present)
{
    *present = true;
    const std::string where = device.generic_string();
    if (tty.rfind("rfcomm", 0) == 0)
        return "Standard Serial over Bluetooth link (BT Port)";
    if (where.find("/usb") != std::string::npos) {
        std::string product = UsbProduct(device);
        // The product name is preferred; the driver name stands in when no product file is found
        // or it is empty.
        return product.empty() ? "USB Serial Port (" + driver + ")" : "USB Serial Port (" + product + ")";
    }
    // A missing or "0" type file clears *present, and the caller then leaves the port out of the
    // list.
    if (driver == "serial8250" || driver == "serial" || driver == "pnp" || where.find("/serial8250") != std::string::npos) {
        // The 8250 driver registers its ports whether or not a UART answers there.
        std::string type = ReadFirstLine(classDir / "type");
        *present = !type.empty() && type != "0";
        return "Communications Port";
    }
    if (where.find("/virtual/") != std::string::npos)
        return "Virtual Serial Port (" + tty + ")";
    return "Serial Port (" + (driver.empty() ? tty : driver) + ")";
}

} // namespace

bool IsNumeric(const char* text, bool allowColon)
{
    if (!text || !*text)
        return false;
    // With allowColon, "12:30" passes; a sign, a space or a decimal point fails in either mode.
    for (const char* p = text; *p; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p)))
            continue;
        if (allowColon && *p == ':')
            continue;
        return false;
    }
    return true;
}

// The first match wins, so "USB Serial Port (Virtual COM)" is "USB", not "VIRTUAL". The search is
// case-sensitive. A plain communications port and an unknown description both give the empty type.
std::string SerialPortTypeFromDescription(const std::string& d)
{
    if (d.find("USB") != std::string::npos)
        return "USB";
    if (d.find("Virtual") != std::string::npos || d.find("com0com") != std::string::npos)
        return "VIRTUAL";
    if (d.find("Communications") != std::string::npos)
        return "";
    if (d.find("BT Port") != std::string::npos)
        return "BLUETOOTH";
    return "";
}

BOOL EnumPortsUsingSetupAPI(std::vector<std::string>& names, std::vector<std::string>& descriptions,
                            const std::string& sysRoot, const std::string& devRoot)
{
    // The two vectors run in parallel: descriptions[i] belongs to names[i]. Both are left empty
    // when FALSE is returned.
    names.clear();
    descriptions.clear();
    std::error_code ec;
    const fs::path ttyRoot = fs::path(sysRoot) / "class" / "tty";
    fs::directory_iterator it(ttyRoot, ec);
    if (ec) {
        errno = ec.value();
        return FALSE;
    }
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : it) {
        const std::string tty = entry.path().filename().string();
        const fs::path deviceLink = entry.path() / "device";
        // An rfcomm tty is accepted without a device link; any other tty without one is skipped.
        const bool isRfcomm = tty.rfind("rfcomm", 0) == 0;
        if (!isRfcomm && !fs::exists(deviceLink, ec))
            continue;
        // The link is resolved to its full path because Describe looks for parts such as "/usb" in
        // it.
        fs::path device = isRfcomm ? fs::path() : fs::canonical(deviceLink, ec);
        std::string driver;
        if (!isRfcomm) {
            // A device without a driver link is still listed, with an empty driver name.
            fs::path drv = fs::canonical(deviceLink / "driver", ec);
            if (!ec)
                driver = drv.filename().string();
        }
        bool present = true;
        std::string description = Describe(tty, entry.path(), device, driver, &present);
        if (present)
            found.emplace_back((fs::path(devRoot) / tty).string(), description);
    }
    // Sorted by tty path before the names are replaced, so ports shown by their by-id link still
    // follow the tty order. The pairs keep each description with its port.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return NaturalLess(a.first, b.first); });
    for (auto& f : found) {
        names.push_back(StableSerialPortName(f.first, devRoot));
        descriptions.push_back(f.second);
    }
    return TRUE;
}

BOOL EnumPortsUsingRegistry(std::vector<std::string>& names)
{
    names.clear();
    // The value's name ("COM5") is what gets listed; the device it maps to is only checked for not
    // being empty.
    for (const auto& value : platform::Registry::ValueNames("Serial Ports")) {
        auto device = platform::Registry::QueryString("Serial Ports", value);
        if (device && !device->empty())
            names.push_back(value);
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return TRUE;
}

TerminalCheck CheckTerminalDevice(const std::string& path, int* error)
{
    struct stat node {};
    // Any failure of stat counts as Missing, not only an absent node.
    if (path.empty() || ::stat(path.c_str(), &node) != 0)
        return TerminalCheck::Missing;
    if (!S_ISCHR(node.st_mode))
        return TerminalCheck::NotTerminal;
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the terminal from
    // becoming this process's controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // The node can vanish between stat and open, as when an adapter is unplugged. *error is
        // written only for CannotOpen.
        if (errno == ENOENT)
            return TerminalCheck::Missing;
        if (error)
            *error = errno;
        return TerminalCheck::CannotOpen;
    }
    const bool tty = ::isatty(fd) != 0;
    ::close(fd);
    return tty ? TerminalCheck::Terminal : TerminalCheck::NotTerminal;
}

std::string StableSerialPortName(const std::string& device, const std::string& devRoot)
{
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return device;
    std::vector<std::string> links;
    // Without a by-id directory ec is set and the loop never runs, which leaves the device name as
    // given.
    for (fs::directory_iterator it(fs::path(devRoot) / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        // A separate error code lets a dangling link be skipped alone; writing to ec would end the
        // whole walk.
        std::error_code linkError;
        if (it->is_symlink(linkError) && fs::canonical(it->path(), linkError) == target && !linkError)
            links.push_back(it->path().string());
    }
    if (links.empty())
        return device;
    // Directory order is unspecified, so sorting makes the choice repeatable when several links
    // lead to one device.
    std::sort(links.begin(), links.end());
    return links.front();
}

bool IsSerialPortAvailable(const std::string& name)
{
    const std::string path = ResolveSerialPortName(name);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A port whose node does not exist (ENOENT) therefore counts as available.
    if (fd < 0) {
        // Busy or refused means taken; any other failure does not say the port is in use.
        return !(errno == EBUSY || errno == EACCES || errno == EPERM || errno == EIO || errno == ETIMEDOUT);
    }
    bool available = true;
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        available = false;  // another holder asked for it alone (root may open it anyway)
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // CTermiosDevice::Open holds this same lock. flock conflicts between separate opens even
        // within one process, so the program's own open port shows as taken too.
        available = false;
    } else {
        // The exclusive flag sits on the terminal, not on this descriptor, so it is taken back,
        // and only if this probe set it.
        bool setExcl = ::ioctl(fd, TIOCEXCL) == 0;
        ::flock(fd, LOCK_UN);
        if (setExcl)
            ::ioctl(fd, TIOCNXCL);
    }
    ::close(fd);
    return available;
}

bool IsSameSerialDevice(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    // If either name cannot be reached the answer is false, even for two equal names.
    if (::stat(ResolveSerialPortName(a).c_str(), &first) != 0 ||
        ::stat(ResolveSerialPortName(b).c_str(), &second) != 0)
        return false;
    // The device number identifies a character device, so two separate nodes for one port match
    // although their inodes differ.
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode))
        return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string SerialOpenFailureReason(int error)
{
    switch (error) {
    case 0: return {};
    case EBUSY:
        return "The port is held by another program (gpsd or a terminal program, for one).";
    case EACCES:
    case EPERM:
        return "No permission to open the port: serial ports belong to the dialout group "
               "(sudo adduser $USER dialout, then log in again).";
    default: return platform::Format("The port cannot be opened: %s.", std::strerror(error));
    }
}

// Constructing a port briefly opens its device. Copies carry the answer along without probing
// again.
CSerialPort::CSerialPort(const std::string& name, const std::string& type)
    : m_strName(name), m_strType(type), m_bAvailable(IsSerialPortAvailable(name))
{
}

CSerialPort CSerialPort::FromDescription(const std::string& name, const std::string& description)
{
    return CSerialPort(name, SerialPortTypeFromDescription(description));
}

void CSerialPortList::SetRoots(const std::string& sysRoot, const std::string& devRoot)
{
    // The current list stays as it is until the next Refresh reads the new roots.
    m_strSysRoot = sysRoot;
    m_strDevRoot = devRoot;
}

int CSerialPortList::Refresh()
{
    m_Ports.clear();
    std::vector<std::string> names, descriptions;
    // If this fails, the list simply starts empty and the registry names are still added.
    if (EnumPortsUsingSetupAPI(names, descriptions, m_strSysRoot, m_strDevRoot)) {
        for (size_t i = 0; i < names.size(); ++i)
            m_Ports.push_back(CSerialPort::FromDescription(names[i], descriptions[i]));
    }
    std::vector<std::string> mapped;
    if (EnumPortsUsingRegistry(mapped)) {
        for (const auto& name : mapped) {
            const std::string device = ResolveSerialPortName(name);
            std::error_code ec;
            const fs::path deviceTarget = fs::canonical(device, ec);
            // A port may be listed under its by-id link while the registry maps COM5 to
            // /dev/ttyUSB0. The texts differ, but both resolve to the same target, so COM5 is not
            // added again.
            bool listed = std::any_of(m_Ports.begin(), m_Ports.end(), [&](const CSerialPort& p) {
                if (Lower(p.GetName()) == Lower(name) || p.GetName() == device)
                    return true;
                std::error_code listedError;
                // When the mapped device cannot be resolved, deviceTarget is empty and only the
                // text comparisons above count.
                return !deviceTarget.empty() && fs::canonical(p.GetName(), listedError) == deviceTarget && !listedError;
            });
            if (!listed)
                m_Ports.emplace_back(name, "VIRTUAL");
        }
    }
    return GetCount();
}

std::string CSerialPortList::GetDisplayName(int i) const
{
    if (i < 0 || i >= GetCount())
        return {};
    const CSerialPort& p = m_Ports[static_cast<size_t>(i)];
    // Gives "/dev/ttyUSB0 <USB>", or the bare name when the type is empty.
    return p.GetType().empty() ? platform::Format("%s", p.GetName().c_str())
                               : platform::Format("%s <%s>", p.GetName().c_str(), p.GetType().c_str());
}

std::string CSerialPortList::GetPortName(int i) const
{
    return i < 0 || i >= GetCount() ? std::string() : m_Ports[static_cast<size_t>(i)].GetName();
}

std::string CSerialPortList::GetPortType(int i) const
{
    return i < 0 || i >= GetCount() ? std::string() : m_Ports[static_cast<size_t>(i)].GetType();
}

bool CSerialPortList::IsAvailable(int i) const
{
    return i >= 0 && i < GetCount() && m_Ports[static_cast<size_t>(i)].IsAvailable();
}
