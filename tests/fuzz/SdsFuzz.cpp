// Fuzz entry for the SDS stream parser and every packet decoder.
//
// The input is used twice: as a byte stream fed to CSDS in chunks (the first byte picks the
// chunk size), where every packet returned must be a valid packet found in the input at its
// reported offset; and as one packet whose declared length is forced to the input's, so the
// decoders see arbitrary payloads whatever their checksums.
#include "data/SDS.h"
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
