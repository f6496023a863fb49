// The termios back end of CSerial: a tty device file opened exclusively.
#include "io/Serial.h"
#include "io/SerialDevice.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as endless. Fractions are cut off, so less
// than a millisecond left counts as expired.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Owns one descriptor, with m_Fd at -1 while closed. Open claims the port and must succeed before
// Configure, Read or Write. The descriptor stays non-blocking, so Read and Write try first and
// wait in poll only when nothing moves, up to one deadline for the whole call.
class CTermiosDevice : public CSerialDevice {
public:
    ~CTermiosDevice() override { Close(); }

    int Open(const std::string& path) override
    {
        // Only a character device is opened: opening a FIFO, a file or another kind of node
        // can block or act on it.
        struct stat node {};
        if (::stat(path.c_str(), &node) != 0)
            return errno;
        if (!S_ISCHR(node.st_mode))
            return ENOTTY;
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        if (!::isatty(fd)) {
            ::close(fd);
            return ENOTTY;
        }
        // No sharing: a port another program holds (or we hold) is busy.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // EBUSY is the code that SerialOpenFailureReason words as held by another program. The
            // error is saved first because close may change errno.
            int err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return err;
        }
        ::ioctl(fd, TIOCEXCL);
        m_Fd = fd;
        serial_icounter_struct ic{};
        // The counts at opening are the baseline, so errors from before are not reported by
        // GetStatus. A device that refuses the call is treated as having no counters.
        m_bHaveCounts = ::ioctl(m_Fd, TIOCGICOUNT, &ic) == 0;
        m_Counts = ic;
        return 0;
    }

    // Everything is gathered in t and applied by the one tcsetattr at the end, so a rejected
    // setting leaves the line as it was.
    bool Configure(const SerialLineSettings& s) override
    {
        speed_t speed = 0;
        if (!BaudToTermiosSpeed(s.baud, &speed))
            return false;
        termios t{};
        if (::tcgetattr(m_Fd, &t) != 0)
            return false;
        ::cfmakeraw(&t);
        // CLOCAL ignores the modem control lines, so a three-wire cable works; CREAD turns the
        // receiver on.
        t.c_cflag |= CLOCAL | CREAD;
        // t starts from the port's present settings, so these bits must be cleared before the new
        // ones are added.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        switch (s.byteSize) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return false;
        }
        switch (s.parity) {
        case NOPARITY: break;
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
        case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: return false;
        }
        switch (s.stopBits) {
        case ONESTOPBIT: break;
        case TWOSTOPBITS:
            // With 5-bit bytes CSTOPB means 1.5 stop bits, so two cannot be had.
            if (s.byteSize == 5)
                return false;
            t.c_cflag |= CSTOPB;
            break;
        case ONE5STOPBITS:
            // The UART sends 1.5 stop bits for CSTOPB with 5-bit bytes, and only then.
            if (s.byteSize != 5)
                return false;
            t.c_cflag |= CSTOPB;
            break;
        default: return false;
        }
        // CRTSCTS governs both directions, so asking for either one turns on both.
        if (s.rtsHandshake || s.ctsFlow)
            t.c_cflag |= CRTSCTS;
        // With both at zero a read returns at once with whatever is there; Read does the waiting
        // itself.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
            return false;
        return ::tcsetattr(m_Fd, TCSANOW, &t) == 0;
    }

    bool Close() override
    {
        // Closing twice is harmless, which lets the destructor run after an explicit Close.
        if (m_Fd < 0)
            return true;
        ::ioctl(m_Fd, TIOCNXCL);
        int r = ::close(m_Fd);
        m_Fd = -1;
        // Linux releases the descriptor even when close reports EINTR, so that counts as closed
        // and must not be retried.
        return r == 0 || errno == EINTR;
    }

    // Returns n once the buffer is full, fewer at the deadline, 0 if nothing came, and -1 for an
    // error before the first byte. With n = 10 and 100 ms, four bytes followed by silence give 4
    // after about 100 ms.
    int Read(void* buffer, int n, int timeoutMs) override
    {
        auto* p = static_cast<unsigned char*>(buffer);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int got = 0;
        for (;;) {
            ssize_t r = ::read(m_Fd, p + got, static_cast<size_t>(n - got));
            if (r > 0) {
                got += static_cast<int>(r);
                if (got == n || MsLeft(deadline) == 0)
                    return got;
                continue;
            }
            // Bytes already received are returned ahead of the error. An empty read, EAGAIN and
            // EINTR go on to the wait below.
            if (r < 0 && errno != EAGAIN && errno != EINTR)
                return got > 0 ? got : -1;
            int left = MsLeft(deadline);
            if (left == 0)
                return got;
            pollfd pf{m_Fd, POLLIN, 0};
            int pr = ::poll(&pf, 1, left);
            if (pr > 0 && !(pf.revents & POLLIN))
                return got > 0 ? got : -1;  // hung up
        }
    }

    // Works like Read in the other direction. The count says what the driver's queue accepted, not
    // what has left on the wire; FinishOutput waits for that.
    int Write(const void* buffer, int n, int timeoutMs) override
    {
        const auto* p = static_cast<const unsigned char*>(buffer);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int put = 0;
        for (;;) {
            ssize_t r = ::write(m_Fd, p + put, static_cast<size_t>(n - put));
            if (r > 0) {
                put += static_cast<int>(r);
                if (put == n || MsLeft(deadline) == 0)
                    return put;
                continue;
            }
            if (r < 0 && errno != EAGAIN && errno != EINTR)
                return put > 0 ? put : -1;
            int left = MsLeft(deadline);
            if (left == 0)
                return put;
            pollfd pf{m_Fd, POLLOUT, 0};
            int pr = ::poll(&pf, 1, left);
            if (pr > 0 && !(pf.revents & POLLOUT))
                return put > 0 ? put : -1;
        }
    }

    bool Purge(bool rx, bool tx) override
    {
        if (m_Fd < 0)
            return false;
        if (rx && tx)
            return ::tcflush(m_Fd, TCIOFLUSH) == 0;
        if (rx)
            return ::tcflush(m_Fd, TCIFLUSH) == 0;
        if (tx)
            return ::tcflush(m_Fd, TCOFLUSH) == 0;
        // Asking for neither direction succeeds without doing anything.
        return true;
    }

    void FinishOutput(int timeoutMs) override
    {
        if (m_Fd < 0)
            return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int out = 0;
        // Checks the queue about every millisecond until it is empty or time runs out.
        while (::ioctl(m_Fd, TIOCOUTQ, &out) == 0 && out > 0 && MsLeft(deadline) > 0)
            ::usleep(1000);
        // Output still queued at the deadline is discarded. If the queue could not be read at all,
        // out is still 0 and nothing is flushed.
        if (out > 0)
            ::tcflush(m_Fd, TCOFLUSH);
    }

    bool GetStatus(SerialStatus* status) override
    {
        int in = 0, out = 0;
        if (::ioctl(m_Fd, FIONREAD, &in) != 0)
            return false;
        // An unreadable output queue is reported as empty, while an unreadable input queue fails
        // the whole call.
        if (::ioctl(m_Fd, TIOCOUTQ, &out) != 0)
            out = 0;
        status->inQueue = in;
        status->outQueue = out;
        status->errors = 0;
        // UARTs count their line errors; a pseudo-terminal has none to count.
        if (m_bHaveCounts) {
            // The counters only accumulate, so a change since the last call means new errors. If
            // frame goes from 3 to 5, CE_FRAME is set once; the new counts become the baseline and
            // the next call is clear again.
            serial_icounter_struct ic{};
            if (::ioctl(m_Fd, TIOCGICOUNT, &ic) == 0) {
                if (ic.brk != m_Counts.brk) status->errors |= CE_BREAK;
                if (ic.frame != m_Counts.frame) status->errors |= CE_FRAME;
                if (ic.overrun != m_Counts.overrun) status->errors |= CE_OVERRUN;
                if (ic.parity != m_Counts.parity) status->errors |= CE_RXPARITY;
                if (ic.buf_overrun != m_Counts.buf_overrun) status->errors |= CE_RXOVER;
                m_Counts = ic;
            }
        }
        return true;
    }

    bool WaitForInput(int timeoutMs) override
    {
        pollfd pf{m_Fd, POLLIN, 0};
        int r = ::poll(&pf, 1, timeoutMs);
        // False only when poll reports an event without input, such as a hang-up. A timeout or a
        // failed poll also gives true, so true does not promise data.
        return !(r > 0 && !(pf.revents & POLLIN));
    }

private:
    int m_Fd = -1;
    bool m_bHaveCounts = false;
    serial_icounter_struct m_Counts{};
};

} // namespace

std::unique_ptr<CSerialDevice> CreateTermiosDevice()
{
    return std::make_unique<CTermiosDevice>();
}
