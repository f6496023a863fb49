/*
 * Joins sonar fragments arriving on a UDP socket into whole messages, decodes their tagged words,
 * and hands the results to one callback as SDS packets. Data runs from OnReceive through
 * TakeFragment into m_Message. From there DecodeWords sorts it into port and starboard samples,
 * compass characters and auxiliary text, and BuildPackets turns these into packets. A recursive
 * mutex guards the decoding state and is held through delivery, so the callback runs with it
 * locked. Every packet is assembled in the one output buffer. A callback has to be set before
 * packets can leave, and set again after Reset.
 */
#include "sonar/TEVSonarReceiver.h"

#include "data/SDSPayloads.h"
#include "io/DatagramLoss.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace {

// Copies the bytes out because fields in a datagram or text buffer need not be aligned for T. It
// reads sizeof(T) bytes without a check, so callers test the length first, and the value comes out
// in the host's byte order.
template <class T>
T Rd(const BYTE* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A little-endian host reads the bytes 57 50 54 4B as this number.
constexpr DWORD kFragmentTag = 0x4B545057;  // "WPTK"
const char* const kLinkName = "TEV data";

// A null text gives false, so a missing sentence type simply fails to match; the prefix itself
// must not be null.
bool StartsWith(const char* text, const char* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// The buffers are allocated once, with their contents left uninitialised, and reused for each
// message. The counts beside them say how much is valid, which is why Reset clears counts and not
// samples.
CTEVSonarReceiver::CTEVSonarReceiver()
    : m_Message(new DWORD[MAX_WORDS]),
      m_PortSamples(new std::int32_t[SAMPLE_CAPACITY]),
      m_StbdSamples(new std::int32_t[SAMPLE_CAPACITY]),
      m_Output(new BYTE[OUTPUT_CAPACITY])
{
    Reset();
}

CTEVSonarReceiver::~CTEVSonarReceiver()
{
    // The socket thread works on this object: it ends before anything here goes.
    Stop(1000);
    Reset();
}

// Besides the readings this drops the callback and puts the manager's settings back to defaults,
// so both have to be given again afterwards. The ping number, the source filter and the message
// counters keep their values.
void CTEVSonarReceiver::Reset()
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_PortPulse = PulseDescription{};
    m_StbdPulse = PulseDescription{};
    m_pCallback.store(nullptr);
    m_dSonarTemperature = NO_VALUE_D;
    m_dPortFrequency = m_dStbdFrequency = 900000.0;
    m_nPortSerial = m_nStbdSerial = 0;
    m_dRange = 30.0;
    m_dRangeDelay = 0;
    m_nMinSamples = 800;
    m_dTopsideTemperature = m_dVin = m_dVout = m_dIout = NO_VALUE_D;
    m_dwLastDataTime.store(platform::GetTickCount32());
    m_dwFirstLocalTime = 0;
    m_dwFirstStreamTime = 0;
    m_dwLastStreamTime = 0;
    m_bMapTime = true;
    m_Compass.Reset();
    m_dRoll = m_dPitch = m_dHeading = m_dMagX = m_dMagY = m_dMagZ = m_dAccX = m_dAccY = m_dAccZ = NO_VALUE_D;
    // In bar, close to the air pressure at sea level, so a sensor at the surface reports a depth
    // near zero.
    m_dZeroOffset = 1.0166;
    m_Pressure.Clear();
    m_Pressure.SetWindowSize(8);
    m_WaterTemperature.Clear();
    m_WaterTemperature.SetWindowSize(4);
    m_Altitude.Clear();
    m_Altitude.SetWindowSize(10);
    std::memset(m_AuxSerial, 0, sizeof m_AuxSerial);
    m_nAuxMajor = m_nAuxMinor = m_nAuxRevision = 0;
    m_bPressurePresent = m_bAltimeterPresent = false;
    m_nAuxLength = 0;
    m_nImageLength = 0;
    m_nMessageLength = 0;
    m_bCollecting = false;
}

bool CTEVSonarReceiver::Listen()
{
    {
        // A new run maps its stamps afresh: the sonar's clock may have started over.
        std::lock_guard<std::recursive_mutex> g(m_Lock);
        // A message half collected in an earlier run is discarded here without counting as lost.
        // This happens before Bind, so the first datagram of the new run meets clean state.
        m_bMapTime = true;
        m_bCollecting = false;
        m_nMessageLength = 0;
    }
    // Room for 64 messages of the largest size, with the system's own share per datagram.
    SetReceiveBurst(kLinkName, 8 << 20);
    return Bind(m_nListenPort) == 1;
}

bool CTEVSonarReceiver::StopListening()
{
    return Close() != 0;
}

// A null is refused, so a sink can be replaced here but not removed; Reset does that. The pointer
// is not owned. A delivery that has already loaded the old sink may still call it after this
// returns, so the old one must outlive that call.
bool CTEVSonarReceiver::SetCallback(CSDSCallback* callback)
{
    if (!callback)
        return false;
    m_pCallback.store(callback);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Fragments
// ---------------------------------------------------------------------------------------------

void CTEVSonarReceiver::OnReceive()
{
    // Reads without blocking until one message ends, complete or dropped, and then returns,
    // leaving later datagrams in the socket for another call. Foreign datagrams do not end the
    // loop.
    BYTE datagram[MAX_DATAGRAM];
    for (;;) {
        sockaddr_in from{};
        const ssize_t r = ReceiveFrom(datagram, sizeof datagram, MSG_DONTWAIT, &from);
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                {
                    // The lock is held just for this test, not over the poll below, so setters and
                    // getters on other threads are not held up while a fragment is awaited.
                    std::lock_guard<std::recursive_mutex> g(m_Lock);
                    if (!m_bCollecting)
                        return;
                }
                // The rest of the message is on its way: wait for it, but not for ever.
                pollfd p{m_Socket, POLLIN, 0};
                // The wait starts anew after each datagram, so it limits the gap between fragments
                // and not the length of the whole message. A timeout, a poll error or a stop
                // already requested gives up the partial message.
                if (m_bRunning.load() && ::poll(&p, 1, m_nFragmentWaitMs.load()) > 0 && (p.revents & POLLIN))
                    continue;
                std::lock_guard<std::recursive_mutex> g(m_Lock);
                DropPartial();
                return;
            }
            if (errno == EINTR)
                continue;
            std::lock_guard<std::recursive_mutex> g(m_Lock);
            DropPartial();
            return;
        }
        // The sender's address is turned to host byte order because the source filter is compared
        // in that order. An empty datagram also goes through here with length 0 and ends the
        // message in hand.
        const FragmentResult result =
            AcceptDatagram(datagram, static_cast<int>(r), ntohl(from.sin_addr.s_addr));
        if (result != FRAGMENT_MORE) {
            std::lock_guard<std::recursive_mutex> g(m_Lock);
            if (!m_bCollecting)
                return;
        }
        // Checked between datagrams so that a stop request need not wait for a long message to
        // finish.
        if (!m_bRunning.load())
            return;
    }
}

CTEVSonarReceiver::FragmentResult CTEVSonarReceiver::AcceptDatagram(const BYTE* data, int length,
                                                                    std::uint32_t sourceAddress)
{
    // A filter of 0 accepts every sender.
    const std::uint32_t filter = m_dwSourceFilter.load();
    if (filter != 0 && sourceAddress != filter) {
        ++m_nForeign;
        return FRAGMENT_MORE;  // not ours: the message in hand goes on
    }
    // Held across EndMessage, so decoding and the callback see settings that cannot change
    // halfway. The mutex is recursive because the methods called below lock it again.
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    const FragmentResult result = TakeFragment(data, length);
    if (result == FRAGMENT_COMPLETE)
        EndMessage();
    return result;
}

// Counts a loss only when a message was in progress, so stray datagrams while idle do not raise
// the figures. The caller holds the lock.
void CTEVSonarReceiver::DropPartial()
{
    if (m_bCollecting) {
        ++m_nDroppedMessages;
        io::CountDatagramLoss(kLinkName, io::DatagramLoss::BrokenPacket, 1);
    }
    m_bCollecting = false;
    m_nMessageLength = 0;
}

// The head holds the tag at byte 0, flags at 4, fragment number at 12, word count at 16 and time
// stamp at 24; the words follow after FRAGMENT_HEAD bytes. Flag 2 marks a first fragment and flag
// 1 a last one. The caller holds the lock, and runs EndMessage when the result is
// FRAGMENT_COMPLETE.
CTEVSonarReceiver::FragmentResult CTEVSonarReceiver::TakeFragment(const BYTE* data, int length)
{
    // A datagram that is not a whole fragment ends the message in hand.
    if (!data || length < FRAGMENT_HEAD || Rd<DWORD>(data) != kFragmentTag) {
        DropPartial();
        return FRAGMENT_DROPPED;
    }
    const DWORD flags = Rd<DWORD>(data + 4);
    const DWORD number = Rd<DWORD>(data + 12);
    const DWORD n = Rd<DWORD>(data + 16);
    const DWORD stamp = Rd<DWORD>(data + 24);
    // The sum is made in 64 bits: a word count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass. Bytes beyond the stated words are ignored.
    if (std::uint64_t(FRAGMENT_HEAD) + 4ull * n > static_cast<std::uint64_t>(length)) {
        DropPartial();
        return FRAGMENT_DROPPED;
    }
    // A flagged first fragment may carry any number. If it is 7, the next one must be 8.
    const bool first = (flags & 2) != 0 || number == 0;
    if (first) {
        if (m_bCollecting) {
            ++m_nDroppedMessages;  // the previous message lost its last fragment
            io::CountDatagramLoss(kLinkName, io::DatagramLoss::BrokenPacket, 1);
        }
        m_bCollecting = true;
        m_nMessageLength = 0;
        m_nNextFragment = number;
        // The sonar's clock going back means it started over: map its stamps afresh.
        if (m_bMapTime || static_cast<std::int32_t>(stamp - m_dwLastStreamTime) < 0) {
            m_dwFirstLocalTime = platform::GetTickCount32();
            m_dwFirstStreamTime = stamp;
            m_bMapTime = false;
        }
        m_dwLastStreamTime = stamp;
        // Shifts the sonar's stamp onto the local clock: with a first stamp of 5000 taken at local
        // tick 90000, stamp 5250 becomes 90250. Later fragments leave this alone, so a message's
        // packets carry the time of its first fragment.
        m_dwLastDataTime.store(stamp - m_dwFirstStreamTime + m_dwFirstLocalTime);
    } else if (!m_bCollecting || number != m_nNextFragment) {
        // A lost, repeated or reordered fragment: the message cannot be made whole.
        DropPartial();
        return FRAGMENT_DROPPED;
    }
    // The words gathered so far are still decoded. Later fragments of the same message then find
    // nothing being collected and are dropped without counting as another loss.
    if (static_cast<std::uint64_t>(m_nMessageLength) + n > MAX_WORDS)
        return FRAGMENT_COMPLETE;  // cut before the fragment that would overflow
    std::memcpy(m_Message.get() + m_nMessageLength, data + FRAGMENT_HEAD, std::size_t(n) * 4);
    m_nMessageLength += static_cast<int>(n);
    m_nNextFragment = number + 1;
    return (flags & 1) ? FRAGMENT_COMPLETE : FRAGMENT_MORE;
}

// Also runs for a message cut at the buffer's limit, so m_nMessages includes those. Collecting is
// switched off first, which is what lets OnReceive return.
void CTEVSonarReceiver::EndMessage()
{
    m_bCollecting = false;
    ++m_nMessages;
    if (DecodeWords(m_Message.get(), m_nMessageLength))
        BuildPackets();
    m_nMessageLength = 0;
}

// ---------------------------------------------------------------------------------------------
// Words
// ---------------------------------------------------------------------------------------------

bool CTEVSonarReceiver::DecodeWords(const DWORD* words, int count)
{
    // The top byte of a word says what it carries and the low 24 bits are the content.
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Only the sample counts start over. Auxiliary text and compass characters go on gathering, so
    // those from a message rejected below stay and are joined by the next message's.
    m_nPortCount = m_nStbdCount = m_nSamplesPerChannel = 0;
    for (int i = 0; i < count; ++i) {
        const DWORD w = words[i];
        const DWORD v = w & 0xFFFFFF;
        switch (w >> 24) {
        case 0x00:
            // Samples past the limit are ignored. The shift by 8 moves the 24-bit sign into bit
            // 31, so the value comes out signed and 256 times larger: 0xFFFFFF, which is -1,
            // becomes -256.
            if (m_nStbdCount < MAX_SAMPLES_PER_SIDE)
                m_StbdSamples[m_nStbdCount++] = static_cast<std::int32_t>(v << 8);
            break;
        case 0x01:
            if (m_nPortCount < MAX_SAMPLES_PER_SIDE)
                m_PortSamples[m_nPortCount++] = static_cast<std::int32_t>(v << 8);
            break;
        default:
            DecodeAuxWords(&w, 1);
            break;
        }
    }
    // A side with no samples at all is accepted, for one-sided or purely auxiliary messages, but a
    // side that is present and short rejects the whole message. With a minimum of 800, 799 port
    // samples fail it even beside 2000 starboard ones.
    if (m_nPortCount > 0 && m_nPortCount < m_nMinSamples)
        return false;
    if (m_nStbdCount > 0 && m_nStbdCount < m_nMinSamples)
        return false;
    // Both channels are sent with one length, so the longer side is cut: 2000 and 1990 give 1990.
    // With one side empty the maximum picks the other, so 0 and 2000 give 2000.
    if (m_nPortCount > 0 && m_nStbdCount > 0)
        m_nSamplesPerChannel = std::min(m_nPortCount, m_nStbdCount);
    else
        m_nSamplesPerChannel = std::max(m_nPortCount, m_nStbdCount);
    return true;
}

// Takes the words that are not samples; an unknown top byte is skipped. It only stores characters
// and the temperature. ProcessSensors and ProcessAttitude interpret the text later, since a
// sentence is spread over many words.
void CTEVSonarReceiver::DecodeAuxWords(const DWORD* words, int count)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    for (int i = 0; i < count; ++i) {
        const DWORD w = words[i];
        const DWORD v = w & 0xFFFFFF;
        switch (w >> 24) {
        case 0x05: {
            // A 14-bit two's complement number in steps of 1/32: 0x0320 is 800 and gives 25.0,
            // while 0x3FE0 is 16352 - 16384 = -32 and gives -1.0.
            const int raw = (v & 0x2000) ? static_cast<int>(v) - 0x4000 : static_cast<int>(v);
            m_dSonarTemperature = raw / 32.0;
            break;
        }
        case 0x07:
            // Compass characters come high byte first, the auxiliary text below low byte first:
            // 0x414C54 reads "ALT" here but "TLA" there.
            m_Compass.PutChar(static_cast<char>((v >> 16) & 0xFF));
            m_Compass.PutChar(static_cast<char>((v >> 8) & 0xFF));
            m_Compass.PutChar(static_cast<char>(v & 0xFF));
            break;
        case 0x08:
            // Characters beyond the text buffer are dropped, and the ones already held are kept.
            for (int shift = 0; shift <= 16; shift += 8)
                if (m_nAuxLength < AUX_TEXT_MAX)
                    m_AuxText[m_nAuxLength++] = static_cast<char>((v >> shift) & 0xFF);
            break;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------------------------

bool CTEVSonarReceiver::BuildPackets()
{
    // Sensors come first because an IMAGE sentence fills the image that the sample packet carries,
    // and attitude comes before status, which reports the accelerations. Without samples the
    // sensor and attitude packets have already gone out, but no status follows and the result is
    // false.
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    ProcessSensors();
    ProcessAttitude();
    if (m_nSamplesPerChannel < 1)
        return false;
    DeliverSnr2();
    // Each image is sent with one ping only. One that arrives without samples waits for the next
    // ping that has them.
    m_nImageLength = 0;
    DeliverStatus();
    return true;
}

// Publishes what DecodeAuxWords has gathered, without a sample packet. An image found here stays
// stored until BuildPackets sends it or another replaces it.
void CTEVSonarReceiver::ProcessAuxMessage()
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    ProcessSensors();
    ProcessAttitude();
    DeliverStatus();
}

// Returns true when the text is a binary record of a known kind, even if too short to use, and
// ProcessSensors then does not search it for sentences. False means the text should be scanned as
// NMEA.
bool CTEVSonarReceiver::HandleAuxRecord()
{
    const BYTE* p = reinterpret_cast<const BYTE*>(m_AuxText);
    if (m_nAuxLength < 8 || Rd<DWORD>(p) != AUX_RECORD_MAGIC || p[4] != 1 || p[5] != 0)
        return false;
    const WORD kind = Rd<WORD>(p + 6);
    if (kind == 8) {
        // kind 8: u32 pressure (1/10000 bar) | u32 water temperature (1/100 degC)
        if (m_nAuxLength >= 16) {
            // Raw values of 20332 and 1550 become 2.0332 bar and 15.5 degrees.
            m_Pressure.Add(Rd<DWORD>(p + 8) / 10000.0);
            m_WaterTemperature.Add(Rd<DWORD>(p + 12) / 100.0);
            m_bPressureNew = true;
        }
        return true;
    }
    if (kind == 128) {
        // kind 128: u16 major | u16 minor | u16 revision | serial text, zero-terminated
        if (m_nAuxLength >= 15) {
            m_nAuxMajor = Rd<WORD>(p + 8);
            m_nAuxMinor = Rd<WORD>(p + 10);
            m_nAuxRevision = Rd<WORD>(p + 12);
            // The serial starts at byte 14 and need not be terminated within the text, so the
            // search stops at the received length or 31 characters. GetAuxSerial runs strlen on
            // the cleared field, so a zero must remain behind the copy.
            const int available = std::min(m_nAuxLength - 14, 31);
            const std::size_t len = strnlen(m_AuxText + 14, static_cast<std::size_t>(available));
            std::memset(m_AuxSerial, 0, sizeof m_AuxSerial);
            std::memcpy(m_AuxSerial, m_AuxText + 14, len);
            // This record has no presence flags, so it stands for a unit with pressure and no
            // altimeter; the INFO sentence states both itself.
            m_bPressurePresent = true;
            m_bAltimeterPresent = false;
        }
        return true;
    }
    return false;
}

// Field 0 is the sentence type and field 1 the kind, so "fields > 3" means that field 3 exists.
// The flags set here tell ProcessSensors which packets to send. The caller holds the lock.
void CTEVSonarReceiver::HandleAuxSentence(CNMEAParser& parser)
{
    const char* kind = parser.GetField(1);
    const int fields = parser.GetFieldCount();
    if (parser.CompareText(kind, "INFO")) {
        // $xxALT,INFO,major,minor,revision,serial,pressure flag,altimeter flag
        m_nAuxMajor = parser.GetFieldInt(2);
        m_nAuxMinor = parser.GetFieldInt(3);
        m_nAuxRevision = parser.GetFieldInt(4);
        std::memset(m_AuxSerial, 0, sizeof m_AuxSerial);
        if (const char* serial = parser.GetField(5))
            std::memcpy(m_AuxSerial, serial, strnlen(serial, 31));
        m_bPressurePresent = parser.GetFieldInt(6) == 1;
        m_bAltimeterPresent = parser.GetFieldInt(7) == 1;
    } else if (parser.CompareText(kind, "DATA")) {
        // $xxALT,DATA,1.0,12.5*hh : the second number is the altitude (m)
        if (fields > 3) {
            m_Altitude.Add(parser.GetFieldDouble(3));
            m_bAltitudeNew = true;
        }
    } else if (parser.CompareText(kind, "PRESS")) {
        // $xxALT,PRESS,2033.2,15.0*hh : pressure (mbar), water temperature (degC)
        if (fields > 3) {
            // Turned from mbar to bar, so 2033.2 is stored as 2.0332, the same unit the binary
            // record feeds into this average.
            m_Pressure.Add(parser.GetFieldDouble(2) / 1000.0);
            m_WaterTemperature.Add(parser.GetFieldDouble(3));
            m_bPressureNew = true;
        }
    } else if (parser.CompareText(kind, "IMAGE")) {
        // $xxALT,IMAGE,range (m),byte count,data*hh
        if (fields > 4) {
            const char* data = parser.GetField(4);
            // The stated byte count is not relied on: it is limited to the characters really
            // present and to the image buffer. A count of 500 with 120 characters takes 120, and a
            // negative count takes none.
            const int count = parser.GetFieldInt(3);
            const int available = static_cast<int>(strnlen(data, IMAGE_CAPACITY));
            const int take = std::clamp(count, 0, available);
            std::memcpy(m_Image, data, static_cast<std::size_t>(take));
            m_nImageLength = take;
            // Range as travel time in milliseconds at 1500 m/s: 30 m gives 20 ms.
            m_fImageRange = static_cast<float>(parser.GetFieldDouble(2) / 1500.0 * 1000.0);
            m_bImageNew = true;
        }
    }
    // ACK, NACK and POLO carry nothing the packets need.
}

// Uses up the gathered text: a binary record is tried first, otherwise each ALT sentence is
// interpreted and also passed on as text. The averages go out last, and only if this call brought
// new readings, which is why the flags are cleared at the start. The caller holds the lock.
void CTEVSonarReceiver::ProcessSensors()
{
    m_bPressureNew = m_bAltitudeNew = m_bImageNew = false;
    if (!HandleAuxRecord()) {
        CNMEAParser parser;
        const char* text = m_AuxText;
        const int length = m_nAuxLength;
        int at = 0;
        while (at < length) {
            const char* dollar = static_cast<const char*>(std::memchr(text + at, '$', std::size_t(length - at)));
            if (!dollar)
                break;
            const int start = static_cast<int>(dollar - text);
            // The CR is searched for only behind the '*', so a CR inside image data does not end
            // the sentence. With no '*' or no CR after it, the sentence runs to the end of the
            // text.
            const char* star = static_cast<const char*>(std::memchr(dollar, '*', std::size_t(length - start)));
            const int starAt = star ? static_cast<int>(star - text) : length;
            const char* cr = static_cast<const char*>(std::memchr(text + starAt, '\r', std::size_t(length - starAt)));
            const int end = cr ? static_cast<int>(cr - text) : length;
            std::string sentence(text + start, std::size_t(end - start));
            // Cut at the first zero byte, so that the string passed on is exactly what the parser
            // read.
            sentence.resize(strnlen(sentence.c_str(), sentence.size()));
            const bool isAlt = parser.Parse(sentence.c_str()) && StartsWith(parser.GetSentenceType(), "ALT") &&
                               parser.GetFieldCount() > 1;
            if (!isAlt) {
                // Steps over this '$' alone, because a good sentence may begin inside the rejected
                // stretch: in "$AB$xxALT,..." the next try starts at index 3.
                at = start + 1;
                continue;
            }
            HandleAuxSentence(parser);
            // The sentence goes out with a zero for its CR and a second for an LF after it.
            const bool lf = cr && end + 1 < length && text[end + 1] == '\n';
            std::string packetText = sentence;
            if (lf)
                packetText.push_back('\0');
            DeliverNmea(packetText.data(), packetText.size(), true);
            // The end lies past the '$' in every case, so the scan moves forward with each
            // sentence.
            at = end + (cr ? 1 : 0) + (lf ? 1 : 0);
        }
    }
    m_nAuxLength = 0;
    std::memset(m_AuxText, 0, sizeof m_AuxText);
    if (m_bPressureNew || m_bAltitudeNew) {
        SDSFatPayload fat;
        fat.kind = 2;
        // Bar above the zero offset, times 10, is roughly metres of water: (2.0332 - 1.0166) * 10
        // = 10.166. The half without a new reading carries NO_VALUE and not an old average.
        fat.first = m_bPressureNew ? static_cast<float>((m_Pressure.GetAverage() - m_dZeroOffset) * 10.0) : NO_VALUE;
        fat.second = m_bAltitudeNew ? static_cast<float>(m_Altitude.GetAverage()) : NO_VALUE;
        Deliver(SDS_TAG_FAT, &fat, true);
    }
    if (m_bPressureNew) {
        SDSPtPayload pt;
        pt.kind = 2;
        pt.pressure = static_cast<float>(m_Pressure.GetAverage());
        pt.zeroOffset = static_cast<float>(m_dZeroOffset);
        pt.temperature = static_cast<float>(m_WaterTemperature.GetAverage());
        Deliver(SDS_TAG_PT, &pt, true);
    }
}

// The orientation packet needs a line that parses, but the raw line is passed on whenever there
// are characters. After a failed parse the previous angles and accelerations stay in the fields,
// and the status packet repeats those accelerations. The compass is reset last because GetLine
// still reads from it.
void CTEVSonarReceiver::ProcessAttitude()
{
    if (m_Compass.Parse()) {
        m_Compass.GetValues(&m_dRoll, &m_dPitch, &m_dHeading, &m_dMagX, &m_dMagY, &m_dMagZ, &m_dAccX, &m_dAccY, &m_dAccZ);
        SDSOrntPayload o;
        o.kind = 2;
        o.roll = static_cast<float>(m_dRoll);
        o.pitch = static_cast<float>(m_dPitch);
        o.heading = static_cast<float>(m_dHeading);
        Deliver(SDS_TAG_ORNT, &o, true);
    }
    if (m_Compass.GetLength() > 0)
        DeliverNmea(m_Compass.GetLine(), static_cast<std::size_t>(m_Compass.GetLength()), false);
    m_Compass.Reset();
}

// The tag decides how payloadValue is cast, so the two must match; nothing checks it. An unknown
// tag sends nothing. Callers hold the lock, which keeps the shared output buffer to one packet at
// a time.
void CTEVSonarReceiver::Deliver(DWORD tag, const void* payloadValue, bool checkPayload)
{
    SDSPayload value;
    switch (tag) {
    case SDS_TAG_FAT: value = *static_cast<const SDSFatPayload*>(payloadValue); break;
    case SDS_TAG_PT: value = *static_cast<const SDSPtPayload*>(payloadValue); break;
    case SDS_TAG_ORNT: value = *static_cast<const SDSOrntPayload*>(payloadValue); break;
    case SDS_TAG_TEV: value = *static_cast<const SDSTevPayload*>(payloadValue); break;
    case SDS_TAG_SNR2: value = *static_cast<const SDSSnr2Payload*>(payloadValue); break;
    case SDS_TAG_NMEA: value = *static_cast<const SDSNmeaPayload*>(payloadValue); break;
    default: return;
    }
    const DWORD n = SDSBuildPacket(tag, m_dwLastDataTime.load(), value, checkPayload, m_Output.get(), OUTPUT_CAPACITY);
    CSDSCallback* sink = m_pCallback.load();
    // Packets are not queued: one built while no sink is set is lost.
    if (n == 0 || !sink)
        return;
    // Both pointers lead into m_Output, which the next packet overwrites, so the sink must copy
    // whatever it wants to keep.
    sink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(m_Output.get()), m_Output.get() + SDS_HEADER_SIZE);
}

// Takes the length explicitly because the text may contain zeros, such as the one ProcessSensors
// appends for an LF.
void CTEVSonarReceiver::DeliverNmea(const char* text, std::size_t bytes, bool nulCounted)
{
    SDSNmeaPayload n;
    n.kind = 2;
    n.text.assign(text, bytes);
    n.nulCounted = nulCounted;
    Deliver(SDS_TAG_NMEA, &n, true);
}

// Builds one packet with a channel for each side that has samples and one for a waiting image, in
// that order, with k counting those present. The sample count is sent as a WORD, so it has to stay
// within 65535.
void CTEVSonarReceiver::DeliverSnr2()
{
    const int s = m_nSamplesPerChannel;
    // Metres become milliseconds at 1500 m/s, 30 m giving 20 ms. The packet reports the same speed
    // below, and the image range uses it too, so the figures must change together.
    const float range = static_cast<float>(m_dRange / 1500.0 * 1000.0);
    const float delay = static_cast<float>(m_dRangeDelay / 1500.0 * 1000.0);
    SDSChannelDescriptor descriptors[3];
    const BYTE* blocks[3];
    BYTE k = 0;
    if (m_nPortCount > 0) {
        descriptors[k] = SDSChannelDescriptor{1, static_cast<WORD>(m_nPortSerial), static_cast<float>(m_dPortFrequency),
                                              range, delay, 1, 12, static_cast<WORD>(s)};
        blocks[k++] = reinterpret_cast<const BYTE*>(m_PortSamples.get());
    }
    if (m_nStbdCount > 0) {
        descriptors[k] = SDSChannelDescriptor{2, static_cast<WORD>(m_nStbdSerial), static_cast<float>(m_dStbdFrequency),
                                              range, delay, 1, 12, static_cast<WORD>(s)};
        blocks[k++] = reinterpret_cast<const BYTE*>(m_StbdSamples.get());
    }
    if (m_nImageLength > 0) {
        // The image brings its own range from its sentence and has no delay; its length is in
        // bytes, independent of the sides' sample count.
        descriptors[k] = SDSChannelDescriptor{16, 0, 600000.0f, m_fImageRange, 0.0f, 4, 1,
                                              static_cast<WORD>(m_nImageLength)};
        blocks[k++] = m_Image;
    }
    SDSSnr2Payload p;
    p.channelCount = k;
    // Rises with each sample packet built, even if no sink is there to take it.
    p.pingNumber = ++m_nPingNumber;
    p.soundSpeed = 1500.0f;
    // The spans point at local arrays, so the payload must not be kept beyond this call.
    p.descriptors = std::span<const SDSChannelDescriptor>(descriptors, k);
    p.blocks = std::span<const BYTE* const>(blocks, k);
    Deliver(SDS_TAG_SNR2, &p, false);
}

void CTEVSonarReceiver::DeliverStatus()
{
    SDSTevPayload t;
    t.kind = 2;
    t.sonarTemperature = static_cast<float>(m_dSonarTemperature);
    t.accelerationX = static_cast<float>(m_dAccX);
    t.accelerationY = static_cast<float>(m_dAccY);
    t.accelerationZ = static_cast<float>(m_dAccZ);
    // Raw copies: PulseDescription and the waveform entries must keep the same layout, so a field
    // changed in one has to change in the other.
    std::memcpy(&t.waveform[0], &m_PortPulse, sizeof m_PortPulse);
    std::memcpy(&t.waveform[1], &m_StbdPulse, sizeof m_StbdPulse);
    t.topsideVin = static_cast<float>(m_dVin);
    t.topsideVout = static_cast<float>(m_dVout);
    t.topsideCurrent = static_cast<float>(m_dIout);
    t.topsideTemperature = static_cast<float>(m_dTopsideTemperature);
    Deliver(SDS_TAG_TEV, &t, true);
    // Cleared once sent, so a status without a fresh reading shows no value instead of an old one.
    // The other values stay until they are set again.
    m_dSonarTemperature = NO_VALUE_D;
}

// ---------------------------------------------------------------------------------------------
// Values of the manager
// ---------------------------------------------------------------------------------------------

void CTEVSonarReceiver::SetMinSamples(int n)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // Zero or a negative number leaves the earlier minimum in force.
    if (n > 0)
        m_nMinSamples = n;
}

// Replaces the whole description, duty included, so an earlier SetPortDuty is overwritten.
void CTEVSonarReceiver::SetPortPulse(WORD type, float centreKHz, float bandwidth, float duty)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_PortPulse = PulseDescription{type, centreKHz, bandwidth, duty};
}

void CTEVSonarReceiver::SetStbdPulse(WORD type, float centreKHz, float bandwidth, float duty)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_StbdPulse = PulseDescription{type, centreKHz, bandwidth, duty};
}

// The serial is cut to 16 bits when the sample packet is built: 70000 would be sent as 4464.
void CTEVSonarReceiver::SetPortFrequency(double hz, int serial)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_dPortFrequency = hz;
    m_nPortSerial = serial;
}

void CTEVSonarReceiver::SetStbdFrequency(double hz, int serial)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_dStbdFrequency = hz;
    m_nStbdSerial = serial;
}

// Kept in metres and converted to travel time when the sample packet is built, so a change shows
// from the next ping.
void CTEVSonarReceiver::SetRange(double metres)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_dRange = metres;
}

void CTEVSonarReceiver::SetRangeDelay(double metres)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_dRangeDelay = metres;
}

// Changes the duty alone and keeps the rest of the pulse as last set.
void CTEVSonarReceiver::SetPortDuty(float duty)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_PortPulse.duty = duty;
}

void CTEVSonarReceiver::SetStbdDuty(float duty)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_StbdPulse.duty = duty;
}

// The three readings change under one lock, so a status packet does not mix old and new ones.
void CTEVSonarReceiver::SetPowerReadings(double vin, double vout, double iout)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_dVin = vin;
    m_dVout = vout;
    m_dIout = iout;
}

void CTEVSonarReceiver::SetTopsideTemperature(double degrees)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    m_dTopsideTemperature = degrees;
}

// Stamps the following packets with the local time until a first fragment sets the time again. The
// mapping of the sonar's clock is untouched, and the atomic store needs no lock.
void CTEVSonarReceiver::ResetDataTime()
{
    m_dwLastDataTime.store(platform::GetTickCount32());
}

void CTEVSonarReceiver::SetZeroOffset(double bar)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    // NaN is turned away first because clamp's comparisons would let it through. Other values are
    // held to the range, so 2.5 becomes 2.0 and -1 becomes 0.
    if (!std::isnan(bar))
        m_dZeroOffset = std::clamp(bar, 0.0, 2.0);
}

// In bar as measured, without the zero offset taken off. Like the other getters it may wait while
// a message is being decoded and delivered.
double CTEVSonarReceiver::GetAveragePressure() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_Pressure.GetAverage();
}

double CTEVSonarReceiver::GetAverageAltitude() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_Altitude.GetAverage();
}

double CTEVSonarReceiver::GetAverageWaterTemperature() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_WaterTemperature.GetAverage();
}

double CTEVSonarReceiver::GetZeroOffset() const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return m_dZeroOffset;
}

// A null buffer or a size below 1 does nothing. Otherwise the rest of the buffer is zeroed and a
// long serial is cut: "AB12345" into 5 bytes gives "AB12".
void CTEVSonarReceiver::GetAuxSerial(char* buffer, int size) const
{
    if (!buffer || size <= 0)
        return;
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    // The buffer stays terminated whatever its size.
    const std::size_t n = std::min<std::size_t>(std::strlen(m_AuxSerial), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, m_AuxSerial, n);
}

// Read under one lock so that the three numbers belong to the same report from the unit; they are
// 0 after Reset until one arrives.
void CTEVSonarReceiver::GetAuxVersion(int& major, int& minor, int& revision) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    major = m_nAuxMajor;
    minor = m_nAuxMinor;
    revision = m_nAuxRevision;
}

// Both are false after Reset until an INFO sentence or a kind 128 record arrives, so false can
// also mean not yet known.
void CTEVSonarReceiver::GetAuxConfig(bool& pressurePresent, bool& altimeterPresent) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    pressurePresent = m_bPressurePresent;
    altimeterPresent = m_bAltimeterPresent;
}
