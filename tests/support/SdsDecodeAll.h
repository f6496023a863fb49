#pragma once
// Runs the parser's neighbours, every record and payload decoder, over one packet. Shared by
// the fuzz entry and the corrupt-stream test.
#include "data/SDSPayloads.h"
#include "data/SonarChannelInfo.h"
#include "data/SonarRecord.h"
#include "data/SyncRecord.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sdsfuzz {

// The whole packet is copied to a buffer of exactly its size, so that any read past the
// declared length is seen by the address sanitizer. False when a decoded record breaks its
// promises (a decoded ping without samples, a sample that is not finite).
inline bool DecodeWithEveryDecoder(const std::uint8_t* packet, std::size_t size)
{
    if (size < SDS_HEADER_SIZE)
        return true;
    bool ok = true;
    auto Check = [&ok](bool holds) { ok = ok && holds; };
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
            r.ApplyImageAdjustment({.gain = {.manualTVG = (ch & 1) != 0,
                                             .spreading = 37,
                                             .absorption = 81,
                                             .offset = -12,
                                             .manualVideoGain = (ch & 2) != 0,
                                             .leftVideoGain = 30,
                                             .rightVideoGain = 70},
                                    .left = {.min = 0.1, .max = 0.9},
                                    .right = {.min = 0.3, .max = 0.8}});
            r.ApplySlantRangeCorrection(12.5);
            Check(r.GetProcessedData16() != nullptr);
            for (int i = 0; i < r.GetSampleCount(); ++i)
                Check(std::isfinite(r.GetProcessedSample(i)));
            copy.ApplyImageAdjustment({.gain = {.viewRaw = true}});
            copy.ExpandLogSamples();
            copy.ResetProcessed();
        }
        CSonarChannelSlot slot;
        slot.DecodeSNR(7, h->tag, len, payload, ch);
        slot.DecodeSNR2(7, h->tag, len, payload, ch);
        slot.DecodeQOLT(7, h->tag, len, payload, ch);
        slot.DecodeZell(7, h->tag, len, payload, ch);
    }
    CSyncRecord sync;
    sync.FromPacket(h);
    // Every layout, whatever the packet's own tag, so each reader meets every kind of bytes.
    for (const SDSPayloadLayout& row : SDSPayloadLayouts())
        SDSDecodePayload(row.tag, payload, len);
    return ok;
}

} // namespace sdsfuzz
