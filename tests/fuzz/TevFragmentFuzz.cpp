// Fuzz entry for the TEV data receiver's fragment path: reassembly, word decoding, the
// auxiliary records and sentences, the attitude line and every packet built from them.
//
// The input is a run of datagrams, each a 16-bit length (its top bit: from another sender)
// followed by that many bytes. Every packet the receiver delivers must be a valid packet
// that fits its buffer and decodes as its tag says.
#include "FuzzCommon.h"
#include "data/SDSCallback.h"
#include "data/SDSPayloads.h"
#include "sonar/TEVSonarReceiver.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr std::uint32_t kUnit = 0x7F000001;

class CheckingSink : public CSDSCallback {
public:
    int AddSDSPacket(const SDSHeader* h, const void* payload) override
    {
        fuzz::Check(h && payload, "packet pointers");
        fuzz::Check(SDS_HEADER_SIZE + std::uint64_t(h->length) <= CTEVSonarReceiver::OUTPUT_CAPACITY, "packet fits");
        fuzz::Check(IsSDSHeaderValid(h) && IsSDSPayloadValid(h), "packet checksums");
        const SDSPayload decoded = SDSDecodePayload(h->tag, payload, h->length);
        fuzz::Check(!std::holds_alternative<std::monostate>(decoded), "packet decodes");
        if (h->tag == SDS_TAG_SNR2) {
            SDSSnr2Channel ch;
            fuzz::Check(SDSFindSnr2Channel(payload, h->length, 0, &ch), "ping layout");
            fuzz::Check(ch.channelCount >= 1 && ch.channelCount <= 3, "ping channels");
        }
        ++packets;
        return 1;
    }
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}
    int packets = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto rx = std::make_unique<CTEVSonarReceiver>();
    CheckingSink sink;
    rx->SetCallback(&sink);
    rx->SetSourceFilter(kUnit);
    rx->SetMinSamples(1 + (size ? data[0] % 8 : 0));
    std::size_t at = 0;
    while (at + 2 <= size) {
        const unsigned word = data[at] | (data[at + 1] << 8);
        at += 2;
        const std::size_t length = std::min<std::size_t>(std::min<std::size_t>(word & 0x7FFF, 1456), size - at);
        const std::uint32_t from = (word & 0x8000) ? kUnit + 1 : kUnit;
        rx->AcceptDatagram(data + at, static_cast<int>(length), from);
        at += length;
    }
    // The manager's auxiliary path over what is left of the input.
    std::vector<DWORD> words((size + 3) / 4);
    if (size)
        std::memcpy(words.data(), data, size);
    rx->DecodeAuxWords(words.data(), static_cast<int>(words.size()));
    rx->ProcessAuxMessage();
    fuzz::Check(rx->GetMessageCount() + rx->GetDroppedMessages() <= size, "messages counted once");
    return 0;
}

namespace {

std::uint32_t Word(std::uint32_t tag, std::uint32_t v)
{
    return (tag << 24) | (v & 0xFFFFFF);
}

void Put(std::vector<std::uint32_t>& w, std::uint32_t tag, const std::string& text)
{
    // three characters to a word: attitude high byte first, auxiliary low byte first
    for (std::size_t i = 0; i < text.size(); i += 3) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3 && i + k < text.size(); ++k) {
            const std::uint32_t c = static_cast<std::uint8_t>(text[i + k]);
            v |= tag == 7 ? c << (8 * (2 - k)) : c << (8 * k);
        }
        w.push_back(Word(tag, v));
    }
}

// A message cut into fragments of per words, each datagram prefixed by its 16-bit length.
std::vector<std::uint8_t> Stream(const std::vector<std::uint32_t>& words, std::size_t per, std::uint32_t stamp)
{
    std::vector<std::uint8_t> s;
    const std::size_t count = (words.size() + per - 1) / per;
    for (std::size_t f = 0; f < count; ++f) {
        const std::size_t n = std::min(per, words.size() - f * per);
        std::vector<std::uint32_t> d = {0x4B545057, (f == 0 ? 2u : 0u) | (f + 1 == count ? 1u : 0u), 0,
                                        static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(n), 0, stamp};
        d.insert(d.end(), words.begin() + static_cast<long>(f * per), words.begin() + static_cast<long>(f * per + n));
        const std::size_t bytes = d.size() * 4;
        s.push_back(static_cast<std::uint8_t>(bytes));
        s.push_back(static_cast<std::uint8_t>(bytes >> 8));
        const auto* b = reinterpret_cast<const std::uint8_t*>(d.data());
        s.insert(s.end(), b, b + bytes);
    }
    return s;
}

std::vector<std::uint32_t> Samples(int port, int stbd)
{
    std::vector<std::uint32_t> w;
    for (int i = 0; i < port || i < stbd; ++i) {
        if (i < port)
            w.push_back(Word(1, static_cast<std::uint32_t>(i)));
        if (i < stbd)
            w.push_back(Word(0, static_cast<std::uint32_t>(i)));
    }
    return w;
}

} // namespace

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    std::string record(8, '\0');
    const std::uint32_t magic = CTEVSonarReceiver::AUX_RECORD_MAGIC;
    std::memcpy(&record[0], &magic, 4);
    record[4] = 1;
    record[6] = char(128);
    record += std::string("\x01\x00\x02\x00\x03\x00SERIAL", 12);

    std::vector<std::vector<std::uint8_t>> seeds;
    auto full = Samples(12, 10);
    full.push_back(Word(5, 0x3FE0));
    Put(full, 8, "$AAALT,DATA,1.0,12.5*00\r\n$AAALT,PRESS,2033.2,15.0*00\r\n$AAALT,IMAGE,15,6,abcdef*00\r\n");
    Put(full, 7, "$C123.4P1.5R-2.0*00\r\n");
    seeds.push_back(Stream(full, 20, 5000));
    auto withRecord = Samples(30, 0);
    Put(withRecord, 8, record);
    seeds.push_back(Stream(withRecord, 7, 1));
    auto info = Samples(4, 4);
    Put(info, 8, "$AAALT,INFO,1,2,3,SN-0123456789012345678901234567890123,1,1*00\r");
    seeds.push_back(Stream(info, 357, 9));
    return seeds;
}
