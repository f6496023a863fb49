#include "data/SDSPayloads.h"

#include <algorithm>
#include <cstring>

namespace {

template <class T>
T Rd(const BYTE* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const BYTE* Bytes(const void* p) { return static_cast<const BYTE*>(p); }

} // namespace

bool SDSReadSync(const void* payload, DWORD length, SDSSyncPayload* out)
{
    if (!payload || !out || length < SDS_SYNC_LENGTH)
        return false;
    const BYTE* p = Bytes(payload);
    out->referenceTime = Rd<DWORD>(p);
    out->interval = Rd<WORD>(p + 4);
    return true;
}

bool SDSReadSnrHead(const void* payload, DWORD length, SDSSnrHead* out)
{
    if (!payload || !out || length < SDS_SNR_HEAD_SIZE)
        return false;
    const BYTE* p = Bytes(payload);
    SDSSnrHead h;
    h.channelId = Rd<WORD>(p);
    h.frequency = Rd<float>(p + 2);
    h.soundSpeed = Rd<float>(p + 6);
    h.rangeDelay = Rd<float>(p + 10);
    h.range = Rd<float>(p + 14);
    h.bytesPerSample = p[18];
    h.sampleFormat = Rd<WORD>(p + 19);
    h.sampleCount = Rd<DWORD>(p + 21);
    if (SDS_SNR_HEAD_SIZE + SDSSampleBlockSize(h.sampleFormat, h.sampleCount & 0xFFFF) > length)
        return false;
    *out = h;
    return true;
}

bool SDSFindSnr2Channel(const void* payload, DWORD length, WORD channel, SDSSnr2Channel* out)
{
    if (!payload || !out || length < SDS_SNR2_HEAD_SIZE)
        return false;
    const BYTE* p = Bytes(payload);
    const unsigned n = p[0];
    std::uint64_t end = SDS_SNR2_HEAD_SIZE + 22ull * n;
    if (end > length)
        return false;
    for (unsigned i = 0; i < n; ++i) {
        const auto d = Rd<SDSChannelDescriptor>(p + SDS_SNR2_HEAD_SIZE + 22 * i);
        end += SDSSampleBlockSize(d.sampleFormat, d.sampleCount);
        if (end > length)
            return false;
    }
    std::uint64_t offset = SDS_SNR2_HEAD_SIZE + 22ull * n;
    for (unsigned i = 0; i < n; ++i) {
        const auto d = Rd<SDSChannelDescriptor>(p + SDS_SNR2_HEAD_SIZE + 22 * i);
        if (channel == 0 || d.channelId == channel) {
            out->descriptor = d;
            out->channelCount = static_cast<WORD>(n);
            out->pingNumber = Rd<DWORD>(p + 1);
            out->soundSpeed = Rd<float>(p + 5);
            out->dataOffset = static_cast<DWORD>(offset);
            return true;
        }
        offset += SDSSampleBlockSize(d.sampleFormat, d.sampleCount);
    }
    return false;
}

bool SDSReadNav(const void* payload, DWORD length, SDSNavPayload* out)
{
    if (!payload || !out || length < 30)
        return false;
    const BYTE* p = Bytes(payload);
    out->kind = Rd<WORD>(p);
    out->latitude = Rd<double>(p + 2);
    out->longitude = Rd<double>(p + 10);
    out->course = Rd<float>(p + 18);
    out->heading = Rd<float>(p + 22);
    out->speed = Rd<float>(p + 26);
    return true;
}

bool SDSReadFat(const void* payload, DWORD length, SDSFatPayload* out)
{
    if (!payload || !out || length < 10)
        return false;
    const BYTE* p = Bytes(payload);
    out->kind = Rd<WORD>(p);
    out->first = Rd<float>(p + 2);
    out->second = Rd<float>(p + 6);
    return true;
}

bool SDSReadMag(const void* payload, DWORD length, SDSMagPayload* out)
{
    if (!payload || !out || length < 14)
        return false;
    const BYTE* p = Bytes(payload);
    out->kind = Rd<WORD>(p);
    out->x = Rd<float>(p + 2);
    out->y = Rd<float>(p + 6);
    out->z = Rd<float>(p + 10);
    return true;
}

bool SDSReadPt(const void* payload, DWORD length, SDSPtPayload* out)
{
    if (!payload || !out || length < 14)
        return false;
    const BYTE* p = Bytes(payload);
    out->kind = Rd<WORD>(p);
    out->pressure = Rd<float>(p + 2);
    out->zeroOffset = Rd<float>(p + 6);
    out->temperature = Rd<float>(p + 10);
    return true;
}

bool SDSReadOrnt(const void* payload, DWORD length, SDSOrntPayload* out)
{
    if (!payload || !out || length < 30)
        return false;
    const BYTE* p = Bytes(payload);
    out->kind = Rd<WORD>(p);
    out->roll = Rd<float>(p + 14);
    out->pitch = Rd<float>(p + 18);
    out->heading = Rd<float>(p + 22);
    return true;
}

bool SDSReadCot1(const void* payload, DWORD length, double* cableOut)
{
    if (!payload || !cableOut || length < 8)
        return false;
    *cableOut = Rd<double>(Bytes(payload));
    return true;
}

bool SDSReadNmea(const void* payload, DWORD length, SDSNmeaPayload* out)
{
    if (!payload || !out || length < 4)
        return false;
    const BYTE* p = Bytes(payload);
    const WORD t = Rd<WORD>(p + 2);
    if (4u + t > length)
        return false;
    const char* text = reinterpret_cast<const char*>(p + 4);
    out->kind = Rd<WORD>(p);
    out->textLength = t;
    out->text.assign(text, std::find(text, text + t, '\0'));
    return true;
}

bool SDSReadWyr(const void* payload, DWORD length, SDSWyrPayload* out)
{
    if (!payload || !out || length < 1)
        return false;
    const BYTE* p = Bytes(payload);
    const BYTE kind = p[0];
    if (kind == 1 && length >= 5) {
        *out = SDSWyrPayload();
        out->kind = kind;
        out->sonarTemperature = Rd<float>(p + 1);
        return true;
    }
    if (kind == 2 && length >= 17) {
        out->kind = kind;
        out->sonarTemperature = Rd<float>(p + 1);
        out->accelerationX = Rd<float>(p + 5);
        out->accelerationY = Rd<float>(p + 9);
        out->accelerationZ = Rd<float>(p + 13);
        return true;
    }
    return false;
}

bool SDSReadTev(const void* payload, DWORD length, SDSTevPayload* out)
{
    if (!payload || !out || length < 61)
        return false;
    const BYTE* p = Bytes(payload);
    const BYTE kind = p[0];
    if (kind != 1 && kind != 2)
        return false;
    *out = SDSTevPayload();
    out->kind = kind;
    out->sonarTemperature = Rd<float>(p + 1);
    out->accelerationX = Rd<float>(p + 5);
    out->accelerationY = Rd<float>(p + 9);
    out->accelerationZ = Rd<float>(p + 13);
    std::memcpy(&out->waveform[0], p + 17, 14);
    std::memcpy(&out->waveform[1], p + 31, 14);
    if (kind == 2) {
        out->topsideVin = Rd<float>(p + 45);
        out->topsideVout = Rd<float>(p + 49);
        out->topsideCurrent = Rd<float>(p + 53);
        out->topsideTemperature = Rd<float>(p + 57);
    }
    return true;
}

bool SDSReadQolt(const void* payload, DWORD length, SDSQoltPayload* out)
{
    if (!payload || !out || length < 103)
        return false;
    const BYTE* p = Bytes(payload);
    if (p[0] != 1)
        return false;
    out->kind = p[0];
    out->temperature = Rd<float>(p + 1);
    out->voltage = Rd<float>(p + 5);
    out->current = Rd<float>(p + 9);
    for (int i = 0; i < 4; ++i) {
        const BYTE* r = p + 13 + 22 * i;
        out->channels[i].channelId = Rd<WORD>(r);
        out->channels[i].frequency = Rd<float>(r + 2);
        out->channels[i].status = Rd<float>(r + 6);
        out->channels[i].dutyCycle = Rd<float>(r + 14);
    }
    out->statusA = p[101];
    out->statusB = p[102];
    return true;
}

bool SDSReadZell(const void* payload, DWORD length, SDSZellPayload* out)
{
    if (!payload || !out || length < 154)
        return false;
    const BYTE* p = Bytes(payload);
    out->version = p[0];
    for (int i = 0; i < 4; ++i)
        std::memcpy(&out->channels[i], p + 2 + 38 * i, 38);
    out->hasTowfishStatus = out->version >= 2 && length >= 166;
    out->towfishStatus = {};
    if (out->hasTowfishStatus) {
        out->towfishStatus[0] = {Rd<DWORD>(p + 154), Rd<WORD>(p + 158)};
        out->towfishStatus[1] = {Rd<DWORD>(p + 160), Rd<WORD>(p + 164)};
    }
    return true;
}

void SDSMakeSyncPacket(BYTE out[22], DWORD timeStamp, DWORD referenceTime, WORD interval)
{
    SDSHeader h{};
    h.length = SDS_SYNC_LENGTH;
    h.timeStamp = timeStamp;
    h.tag = SDS_TAG_SYNC;
    h.misc[0] = h.misc[1] = SDS_SYNC_MARK;
    h.dataChecksum = SDS_SYNC_MARK;
    h.headerChecksum = SDSHeaderChecksum(h);
    std::memcpy(out, &h, sizeof h);
    std::memcpy(out + 16, &referenceTime, 4);
    std::memcpy(out + 20, &interval, 2);
}

std::vector<BYTE> SDSMakeNMEAPacket(DWORD timeStamp, WORD kind, std::string_view text)
{
    if (text.size() > 1023)
        text = text.substr(0, 1023);
    const WORD t = static_cast<WORD>(text.size() + 1);
    std::vector<BYTE> packet(SDS_HEADER_SIZE + 4 + t, 0);
    SDSHeader h{};
    h.length = 4u + t;
    h.timeStamp = timeStamp;
    h.tag = SDS_TAG_NMEA;
    h.headerChecksum = SDSHeaderChecksum(h);
    std::memcpy(packet.data(), &h, sizeof h);
    std::memcpy(packet.data() + 16, &kind, 2);
    std::memcpy(packet.data() + 18, &t, 2);
    std::memcpy(packet.data() + 20, text.data(), text.size());
    return packet;
}
