// Fuzz entry for the SDS stream parser and every packet decoder.
//
// The input is used twice: as a byte stream fed to CSDS in chunks (the first byte picks the
// chunk size), where every packet returned must be a valid packet found in the input at its
// reported offset; and as one packet whose declared length is forced to the input's, so the
// decoders see arbitrary payloads whatever their checksums.
#include "FuzzCommon.h"
#include "data/SDS.h"
#include "support/SdsBuilder.h"
#include "support/SdsDecodeAll.h"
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
            Check(sdsfuzz::DecodeWithEveryDecoder(out.data(), total));
        }
        Check(took > 0 || sds.GetFreeSpace() == 0);
    }

    if (size >= SDS_HEADER_SIZE) {
        std::vector<std::uint8_t> packet(data, data + size);
        const std::uint32_t len = static_cast<std::uint32_t>(size - SDS_HEADER_SIZE);
        std::memcpy(packet.data(), &len, 4);
        Check(sdsfuzz::DecodeWithEveryDecoder(packet.data(), packet.size()));
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    using namespace sdsbuild;
    std::vector<std::vector<std::uint8_t>> seeds;
    Snr2Channel a, b;
    a.id = 1; a.format = 5; a.flags = 2; a.samples = std::vector<long long>(200, 30000);
    b.id = 2; b.format = 3; b.samples = std::vector<long long>(51, 2000);
    SnrFields s;
    s.format = 6; s.samples = std::vector<long long>(64, -100);
    Bytes zell = Writer().u8(2).u8(0).u16(1).u16(1).zeros(34).u16(2).u16(1).zeros(34).zeros(88).take();
    Bytes qolt = Writer().u8(1).zeros(12).u16(32).zeros(20).zeros(70).take();
    const std::vector<Bytes> packets = {
        Sync(1000, 1700000000), Snr2(1, 1500, {a, b}, 1001), Snr(s, 1002), Nav(1003, 59, 10, 1, 2, 3),
        Nmea(1004, "$GPZDA,120000.00,01,01,2024,00,00*00"), Fat(1005, 2, 5, 6), Mag(1006, 1, 2, 3),
        Pt(1007, 1, 0.1f, 12), Ornt(1008, 1, 2, 3), Cot1(1009, 55), Packet(0x5A454C4C, zell, 1010),
        Packet(0x514F4C54, qolt, 1011), Sync(2000, 1700000001),
    };
    for (const auto& p : packets)
        seeds.push_back(p);
    Bytes stream{0x41, 1, 2, 3};
    for (const auto& p : packets)
        stream.insert(stream.end(), p.begin(), p.end());
    seeds.push_back(stream);
    stream[0] = 0x02;
    seeds.push_back(stream);
    return seeds;
}
