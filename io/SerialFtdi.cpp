// The FTDI back end of CSerial: a USB device named by its description or serial number,
// driven through libftdi1.
#include "io/Serial.h"
#include "io/SerialDevice.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ftdi.h>
#include <libusb.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// FTDI's vendor id and the product ids of its USB UART chips.
constexpr int kFtdiVendor = 0x0403;
constexpr int kFtdiProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
// Serves as libftdi's chunk size and as the most that one read-ahead in GetStatus can take.
constexpr int kQueueSize = 4096;

// The public methods take m_Lock, so that a Write from the owner and a GetStatus from the poll
// thread do not use m_pCtx at the same time. The private helpers expect the lock to be held
// already, since one thread cannot lock a std::mutex twice. Received bytes may wait in m_Prefetch,
// and these are older than what is still to be read over USB.
class CFtdiDevice : public CSerialDevice {
public:
    ~CFtdiDevice() override { Close(); }

    int Open(const std::string& name) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_pCtx = ftdi_new();
        if (!m_pCtx)
            return ENOMEM;
        for (int product : kFtdiProducts) {
            // The name is tried as the description first and then as the serial number; a null
            // leaves that field out of the match. The first product id that opens wins.
            if (ftdi_usb_open_desc(m_pCtx, kFtdiVendor, product, name.c_str(), nullptr) == 0 ||
                ftdi_usb_open_desc(m_pCtx, kFtdiVendor, product, nullptr, name.c_str()) == 0) {
                m_bOpen = true;
                break;
            }
        }
        if (!m_bOpen) {
            ftdi_free(m_pCtx);
            // Without this, Close would free the context a second time.
            m_pCtx = nullptr;
            return ENODEV;
        }
        ftdi_read_data_set_chunksize(m_pCtx, kQueueSize);
        ftdi_write_data_set_chunksize(m_pCtx, kQueueSize);
        // Each USB transfer gives up after a few milliseconds, so that the poll thread and
        // the 20 ms read and write time-outs stay bounded.
        m_pCtx->usb_read_timeout = 5;
        m_pCtx->usb_write_timeout = 20;
        return 0;
    }

    bool Configure(const SerialLineSettings& s) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_bOpen || s.baud <= 0)
            return false;
        ftdi_bits_type bits;
        switch (s.byteSize) {
        case 7: bits = BITS_7; break;
        case 8: bits = BITS_8; break;
        // ftdi_bits_type has only these two sizes, so 5 and 6 data bits make Configure fail.
        default: return false;
        }
        ftdi_parity_type parity;
        switch (s.parity) {
        case NOPARITY: parity = NONE; break;
        case ODDPARITY: parity = ODD; break;
        case EVENPARITY: parity = EVEN; break;
        case MARKPARITY: parity = MARK; break;
        case SPACEPARITY: parity = SPACE; break;
        default: return false;
        }
        ftdi_stopbits_type stop;
        switch (s.stopBits) {
        case ONESTOPBIT: stop = STOP_BIT_1; break;
        case ONE5STOPBITS: stop = STOP_BIT_15; break;
        case TWOSTOPBITS: stop = STOP_BIT_2; break;
        default: return false;
        }
        if (ftdi_set_baudrate(m_pCtx, s.baud) != 0)
            return false;
        if (ftdi_set_line_property(m_pCtx, bits, stop, parity) != 0)
            return false;
        // The chip has a single RTS/CTS mode for both directions, so either flag alone turns on
        // both lines.
        return ftdi_setflowctrl(m_pCtx, (s.rtsHandshake || s.ctsFlow) ? SIO_RTS_CTS_HS : SIO_DISABLE_FLOW_CTRL) == 0;
    }

    bool Close() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Reached when the device was not opened or is closed already, as when the destructor
        // follows an explicit Close.
        if (!m_pCtx)
            return true;
        bool ok = true;
        // Closing an unplugged device may fail although nothing is left to close. Counting that as
        // success lets CSerial::Close go on to SERIAL_CLOSED.
        if (m_bOpen)
            ok = ftdi_usb_close(m_pCtx) == 0 || m_bGone;
        ftdi_free(m_pCtx);
        m_pCtx = nullptr;
        m_bOpen = false;
        return ok;
    }

    int Read(void* buffer, int n, int timeoutMs) override
    {
        auto* p = static_cast<unsigned char*>(buffer);
        // Taken before the lock, so time spent waiting for another call counts against the
        // time-out.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int got = 0;
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_bOpen)
            return -1;
        // The read-ahead bytes came in first and must go out first, or the stream would be out of
        // order.
        got = TakePrefetched(p, n);
        while (got < n) {
            int r = ReadUsb(p + got, n - got);
            // Bytes already got are returned rather than lost with the error; if the device is
            // gone, the next Read gives -1.
            if (r < 0)
                return got > 0 ? got : -1;
            got += r;
            // Tested only after a transfer, so at least one is tried for bytes not yet read ahead,
            // and the call may run over by the length of one.
            if (Clock::now() >= deadline)
                break;
        }
        return got;
    }

    int Write(const void* buffer, int n, int timeoutMs) override
    {
        const auto* p = static_cast<const unsigned char*>(buffer);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_bOpen)
            return -1;
        int put = 0;
        while (put < n) {
            int r = ftdi_write_data(m_pCtx, p + put, n - put);
            if (r < 0) {
                NoteUsbError(r);
                // A short count tells the caller how much was accepted before the error.
                return put > 0 ? put : -1;
            }
            put += r;
            if (Clock::now() >= deadline)
                break;
        }
        return put;
    }

    bool Purge(bool rx, bool tx) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_bOpen)
            return false;
        bool ok = true;
        if (rx) {
            // Read-ahead bytes are input too: if they stayed, the next Read would still deliver
            // them after the purge.
            m_Prefetch.clear();
            ok = ftdi_tciflush(m_pCtx) == 0 && ok;
        }
        // The flush stands before "&& ok", so it is done even when the input flush has failed.
        if (tx)
            ok = ftdi_tcoflush(m_pCtx) == 0 && ok;
        return ok;
    }

    bool GetStatus(SerialStatus* status) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_bOpen || m_bGone)
            return false;
        unsigned short modem = 0;
        int r = ftdi_poll_modem_status(m_pCtx, &modem);
        if (r < 0) {
            NoteUsbError(r);
            return false;
        }
        // The second status byte is the line status register.
        const unsigned line = modem >> 8;
        // With modem 0x0A00, line is 0x0A, which sets CE_OVERRUN and CE_FRAME.
        status->errors = 0;
        if (line & 0x02) status->errors |= CE_OVERRUN;
        if (line & 0x04) status->errors |= CE_RXPARITY;
        if (line & 0x08) status->errors |= CE_FRAME;
        if (line & 0x10) status->errors |= CE_BREAK;
        // libftdi cannot ask the chip how many bytes wait: read them ahead instead.
        if (m_Prefetch.empty()) {
            // Reading only when the last batch is used up keeps m_Prefetch within kQueueSize. A
            // failed read still ends in true with inQueue 0; a lost device then shows in
            // GetQueueStatus.
            unsigned char buf[kQueueSize];
            int got = ReadUsb(buf, sizeof buf);
            if (got > 0)
                m_Prefetch.assign(buf, buf + got);
        }
        status->inQueue = static_cast<int>(m_Prefetch.size());
        // Always 0, so with EV_TXEMPTY set CSerial calls OnTxEmpty in each cycle whose status call
        // succeeds.
        status->outQueue = 0;
        return true;
    }

    DWORD GetQueueStatus() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_bOpen)
            return FT_INVALID_HANDLE;
        // Makes no USB call of its own: it reports what earlier transfers left in m_bGone.
        return m_bGone ? FT_IO_ERROR : FT_OK;
    }

    bool WaitForInput(int /*timeoutMs*/) override
    {
        // The read-ahead in GetStatus has already waited for the USB transfer.
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_bOpen && !m_bGone;
    }

private:
    int TakePrefetched(unsigned char* p, int n)
    {
        // Takes the smaller of what waits and what is wanted: with 10 bytes waiting and n = 4, 4
        // are copied and 6 move to the front.
        int k = static_cast<int>(m_Prefetch.size()) < n ? static_cast<int>(m_Prefetch.size()) : n;
        if (k > 0) {
            std::memcpy(p, m_Prefetch.data(), static_cast<size_t>(k));
            m_Prefetch.erase(m_Prefetch.begin(), m_Prefetch.begin() + k);
        }
        return k;
    }

    int ReadUsb(unsigned char* p, int n)
    {
        if (m_bGone)
            return -1;
        int r = ftdi_read_data(m_pCtx, p, n);
        // A time-out only means that no data came. It must not count as an error, or Read would
        // give up before its deadline.
        if (r == LIBUSB_ERROR_TIMEOUT)
            return 0;
        if (r < 0) {
            NoteUsbError(r);
            return -1;
        }
        return r;
    }

    // Other error codes fail only the call at hand and leave m_bGone as it is.
    void NoteUsbError(int r)
    {
        // Unplugged or failed: everything after this reports FT_IO_ERROR.
        if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_IO || r == LIBUSB_ERROR_PIPE || r == -666)
            m_bGone = true;
    }

    std::mutex m_Lock;
    ftdi_context* m_pCtx = nullptr;
    bool m_bOpen = false;
    // Once set it stays set: recovery takes a new device object, which CSerial::Open creates each
    // time.
    bool m_bGone = false;
    std::vector<unsigned char> m_Prefetch;
};

} // namespace

std::unique_ptr<CSerialDevice> CreateFtdiDevice()
{
    return std::make_unique<CFtdiDevice>();
}
