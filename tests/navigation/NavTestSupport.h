#pragma once
// Helpers of the navigation tests: sentences as the transports deliver them, a parent window
// that records what it is sent and posted, the packets a sink received, and gpsd's logs.
#include "io/IoTestSupport.h"
#include "io/SentenceRingBuffer.h"
#include "data/SDSDefs.h"
#include "platform/Trace.h"
#include "platform/Wnd.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// The packets as they lie in the stream, for reading them back.
#pragma pack(push, 1)
struct SDSNavPacket {
    SDSHeader header;
    std::uint16_t kind;
    double latitude;   // degrees, north positive
    double longitude;  // degrees, east positive
    float course;      // degrees true
    float heading;     // degrees
    float speed;       // m/s
};
struct SDSFatPacket {
    SDSHeader header;
    std::uint16_t kind;
    float depth;   // m
    float second;  // always NO_VALUE from the NMEA input
};
struct SDSMagPacket {
    SDSHeader header;
    std::uint16_t kind;
    float field;  // total field
    float second;
    float third;
};
struct SDSNmeaPacket {
    static constexpr int kMaxText = 1023;
    SDSHeader header;
    std::uint16_t kind;
    std::uint16_t textLength;  // characters plus the NUL
    char text[kMaxText + 1];
};
#pragma pack(pop)
static_assert(sizeof(SDSNavPacket) == 16 + 30, "NAV payload is 30 bytes");
static_assert(sizeof(SDSFatPacket) == 16 + 10, "FAT payload is 10 bytes");
static_assert(sizeof(SDSMagPacket) == 16 + 14, "MAG payload is 14 bytes");

namespace navtest {

// A sentence slot as a port hands it on: text from '$' to '*', both flags set, source 1.
struct Sentence {
    std::string text;
    SentenceSlot slot;
    Sentence(const std::string& body, DWORD time = 0, bool badChecksum = false)
    {
        text = body.back() == '*' ? body : body + "*";
        BYTE sum = 0;
        for (std::size_t i = 1; i + 1 < text.size(); ++i)
            sum = static_cast<BYTE>(sum ^ static_cast<BYTE>(text[i]));
        slot.time = time;
        slot.computed = sum;
        slot.received = badChecksum ? static_cast<BYTE>(sum ^ 0x5A) : sum;
        slot.flagA = slot.flagB = 1;
        slot.source = SENTENCE_SOURCE_SERIAL;
        slot.text = text.data();
    }
    Sentence(const Sentence&) = delete;
    const SentenceSlot* get() const { return &slot; }
};

// The line as a device sends it: body, '*', checksum, CR LF.
inline std::string Wire(const std::string& body)
{
    BYTE sum = 0;
    for (std::size_t i = 1; i < body.size(); ++i)
        sum = static_cast<BYTE>(sum ^ static_cast<BYTE>(body[i]));
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return body + "*" + hex + "\r\n";
}

// Records what the manager sends and posts to its parent.
class ParentWnd : public CWnd {
public:
    ParentWnd() { CreateHandle(); }
    ~ParentWnd() override { DestroyHandle(); }
    struct Msg {
        UINT msg;
        WPARAM wParam;
    };
    std::vector<Msg> Messages(UINT msg) const
    {
        std::lock_guard<std::mutex> g(m_Lock);
        std::vector<Msg> out;
        for (const Msg& m : m_Messages)
            if (m.msg == msg)
                out.push_back(m);
        return out;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        {
            std::lock_guard<std::mutex> g(m_Lock);
            m_Messages.push_back({msg, wParam});
        }
        return CWnd::WindowProc(msg, wParam, lParam);
    }

private:
    mutable std::mutex m_Lock;
    std::vector<Msg> m_Messages;
};

// The packets of one tag a sink received, header and payload, decoded in place.
template <class Packet>
std::vector<Packet> PacketsOf(const iotest::RecordingSink& sink, std::uint32_t tag)
{
    std::vector<Packet> out;
    for (const auto& bytes : sink.packets()) {
        SDSHeader h;
        std::memcpy(&h, bytes.data(), sizeof h);
        if (h.tag != tag)
            continue;
        Packet p{};
        std::memcpy(&p, bytes.data(), std::min(bytes.size(), sizeof p));
        out.push_back(p);
    }
    return out;
}

inline std::vector<std::string> NmeaTexts(const iotest::RecordingSink& sink)
{
    std::vector<std::string> out;
    for (const auto& p : PacketsOf<SDSNmeaPacket>(sink, SDS_TAG_NMEA))
        out.emplace_back(p.text);
    return out;
}

inline std::filesystem::path NmeaLog(const std::string& name)
{
    return testsupport::TestData("nmea/" + name);
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace navtest

namespace navtest {

// Collects trace lines while it lives.
class TraceLines {
public:
    TraceLines()
    {
        Store().clear();
        platform::SetTraceSink(&Collect);
    }
    ~TraceLines() { platform::SetTraceSink(nullptr); }
    int Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> g(Lock());
        int n = 0;
        for (const auto& l : Store())
            n += l.find(text) != std::string::npos;
        return n;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Store()
    {
        static std::vector<std::string> s;
        return s;
    }
    static void Collect(const std::string& line)
    {
        std::lock_guard<std::mutex> g(Lock());
        Store().push_back(line);
    }
};

} // namespace navtest
