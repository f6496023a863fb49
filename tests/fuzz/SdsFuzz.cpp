// Fuzz entry for the SDS stream parser and every packet decoder.
//
// The input is used twice: as a byte stream fed to CSDS in chunks (the first byte picks the
// chunk size), where every packet returned must be a valid packet found in the input at its
// reported offset; and as one packet whose declared length is forced to the input's, so the
// decoders see arbitrary payloads whatever their checksums.
#include "data/SDS.h"
#include "data/SDSPayloads.h"
#include "data/SonarChannelInfo.h"
#include "data/SonarRecord.h"
#include "data/SyncRecord.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The whole packet must be in a buffer of exactly its size, so that any read past the
// declared length is seen by the address sanitizer.
void DecodePacket(const std::uint8_t* packet, std::size_t size)
{
    if (size < SDS_HEADER_SIZE)
        return;
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size]);
    std::memcpy(exact.get(), packet, size);
    const auto* h = reinterpret_cast<const SDSHeader*>(exact.get());
    const std::uint8_t* payload = exact.get() + SDS_HEADER_SIZE;
    const DWORD len = h->length;
    Check(SDS_HEADER_SIZE + std::uint64_t(len) == size);

    const WORD channels[] = {0, CHANNEL_PORT1, CHANNEL_STBD1, CHANNEL_PORT2, CHANNEL_STBD2};
    for (WORD ch : channels) {
        CSonarRecord r;
        if (r.FromPacket(h, ch) == 1) {
            Check(r.IsValid() && r.GetSampleCount() > 0);
            CSonarRecord copy(r);
            r.ApplyImageAdjustment(false, ch & 1, 37, 81, -12, ch & 2, 30, 70, 0.9, 0.1, 0.8, 0.3);
            r.ApplySlantRangeCorrection(12.5);
            Check(r.GetProcessedData16() != nullptr);
            for (int i = 0; i < r.GetSampleCount(); ++i)
                Check(std::isfinite(r.GetProcessedSample(i)));
            copy.ApplyImageAdjustment(true, false, 0, 0, 0, false, 0, 0, 1, 0, 1, 0);
            copy.ExpandLogSamples();
            copy.ResetProcessed();
        }
        CSonarChannelInfo slot;
        slot.DecodeSNR(7, h->tag, len, payload, ch);
        slot.DecodeSNR2(7, h->tag, len, payload, ch);
        slot.DecodeQOLT(7, h->tag, len, payload, ch);
        slot.DecodeZell(7, h->tag, len, payload, ch);
    }
    CSyncRecord sync;
    sync.FromPacket(h);
    SDSSyncPayload s; SDSReadSync(payload, len, &s);
    SDSNavPayload nav; SDSReadNav(payload, len, &nav);
    SDSFatPayload fat; SDSReadFat(payload, len, &fat);
    SDSMagPayload mag; SDSReadMag(payload, len, &mag);
    SDSPtPayload pt; SDSReadPt(payload, len, &pt);
    SDSOrntPayload ornt; SDSReadOrnt(payload, len, &ornt);
    double cable; SDSReadCot1(payload, len, &cable);
    SDSNmeaPayload nmea; SDSReadNmea(payload, len, &nmea);
    SDSWyrPayload wyr; SDSReadWyr(payload, len, &wyr);
    SDSTevPayload tev; SDSReadTev(payload, len, &tev);
    SDSQoltPayload qolt; SDSReadQolt(payload, len, &qolt);
    SDSZellPayload zell; SDSReadZell(payload, len, &zell);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned chunk = 1u + data[0] * 97u;
    const unsigned maxSize = (data[0] & 1) ? CSDS::BUFFER_SIZE : 4096u;

    // One parser for every run (as the data reader keeps one and resets it per file).
    static CSDS sds;
    static std::vector<std::uint8_t> out(CSDS::BUFFER_SIZE);
    sds.Reset();
    std::size_t pos = 0;
    std::uint64_t lastOffset = 0;
    bool first = true;
    while (pos < size) {
        unsigned n = static_cast<unsigned>(std::min<std::size_t>(chunk, size - pos));
        unsigned took = sds.AddData(data + pos, n);
        pos += took;
        std::uint64_t offset = 0;
        while (sds.GetNextPacket(out.data(), maxSize, &offset) == 1) {
            const auto* h = reinterpret_cast<const SDSHeader*>(out.data());
            const std::uint64_t total = SDS_HEADER_SIZE + std::uint64_t(h->length);
            Check(total <= maxSize);
            Check(IsSDSHeaderValid(h) && IsSDSPayloadValid(h));
            Check(offset + total <= pos);
            Check(first || offset >= lastOffset);
            Check(std::memcmp(data + offset, out.data(), total) == 0);
            first = false;
            lastOffset = offset + total;
            DecodePacket(out.data(), total);
        }
        Check(took > 0 || sds.GetFreeSpace() == 0);
    }

    if (size >= SDS_HEADER_SIZE) {
        std::vector<std::uint8_t> packet(data, data + size);
        const std::uint32_t len = static_cast<std::uint32_t>(size - SDS_HEADER_SIZE);
        std::memcpy(packet.data(), &len, 4);
        DecodePacket(packet.data(), packet.size());
    }
    return 0;
}
