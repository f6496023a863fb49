// Fuzz entry for the byte-stuffing decoder of the serial SDS link: frames cut from any
// byte stream stay within the frame buffer, and a decoded frame stuffed again decodes to
// itself.
#include "FuzzCommon.h"
#include "io/SlipCodec.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t frameSize = size > 0 ? 1 + data[0] * 64u : 1;
    CSlipCodec codec;
    fuzz::Check(codec.Allocate(frameSize), "allocation");
    CByteBuffer stuffed;
    fuzz::Check(stuffed.Allocate(2 * frameSize + 2), "allocation");
    CSlipCodec again;
    fuzz::Check(again.Allocate(frameSize), "allocation");
    for (std::size_t i = 1; i < size; ++i) {
        codec.Decode(data[i]);
        if (!codec.IsFrameComplete())
            continue;
        const int n = codec.GetFrameLength();
        fuzz::Check(n > 0 && static_cast<std::size_t>(n) < frameSize + 1, "frame length");
        fuzz::Check(CSlipCodec::Encode(codec.GetFrame(), static_cast<std::size_t>(n), &stuffed), "encode");
        again.Reset();
        for (std::size_t k = 0; k < stuffed.GetLength(); ++k)
            again.Decode(stuffed.GetData()[k]);
        fuzz::Check(again.IsFrameComplete() && again.GetFrameLength() == n &&
                        std::memcmp(again.GetFrame(), codec.GetFrame(), static_cast<std::size_t>(n)) == 0,
                    "round trip");
        codec.Reset();
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    return {
        fuzz::Seed("\x04*abc-%def-+*"),
        fuzz::Seed(std::string("\x01") + "**--*-%-+-x*" + std::string(300, 'q') + "*"),
        fuzz::Seed(std::string("\xff") + "*" + std::string(20000, '-') + "*"),
    };
}
