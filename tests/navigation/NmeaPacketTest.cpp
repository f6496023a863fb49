// The NMEA packet the manager writes in place for every sentence is the packet the payload
// table's writer makes of the same text and time, byte for byte.
#include "NavTestSupport.h"

#include "data/SDSPayloads.h"
#include "navigation/NMEAManager.h"

#include <gtest/gtest.h>

using navtest::Sentence;

TEST(NmeaPacket, InPlacePacketMatchesTheTableWriter)
{
    struct Case {
        std::string text;
        DWORD time;
        bool badChecksum = false;
    };
    const Case cases[] = {
        {"$GPRMC,094737,A,5251.0093,N,00518.8170,E,5.6,230.5,200818,1.4,E,A*", 1234},
        // Fixes with their values missing.
        {"$GPRMC,,V,,,,,,,,,,N*", 0},
        {"$GPRMC,094737,A,,,,,,,200818,,,A*", 0xFFFFFFFFu},
        {"$GPGGA,,,,,,0,,,,M,,M,,*", 0x80FF7F01u},
        {"$GPGLL,5120.0,N*", 7},
        {"$GPVTG,,T,,M,,N,,K,N*", 99},
        {"$HEHDT,,T*", 100},
        {"$HCHDG,100.0*", 101},
        {"$SDDPT,,,*", 102},
        {"$GPZDA,,,,,,*", 103},
        // Not a fix at all, or one with a bad checksum: recorded all the same.
        {"$GPGSV,1,1,00*", 104},
        {"$GPHDT,12.0,T*", 105, true},
        {"$PXYZ,\xB0\xFF,\x01*", 106},
        // Up to the 1023 characters a packet carries, and cut there.
        {"$GPTXT," + std::string(1015, 'x') + "*", 200},
        {"$GPTXT," + std::string(1016, 'x') + "*", 201},
        {"$GPTXT," + std::string(1500, 'y') + "*", 202},
    };
    for (bool dispatched : {true, false}) {
        CNMEAManager m;
        iotest::RecordingSink sink;
        m.SetSink(&sink);
        std::vector<std::vector<BYTE>> expected;
        std::vector<std::string> texts;
        for (const Case& c : cases) {
            Sentence s(c.text, c.time, c.badChecksum);
            if (dispatched)
                m.DispatchAndRecord(s.get(), s.text.size());
            else
                m.SendNMEARecord(s.get());
            expected.push_back(SDSMakeNMEAPacket(c.time, 1, s.text));
            texts.push_back(s.text);
        }
        // An empty text: a packet of the NUL alone.
        char nothing[1] = {};
        SentenceSlot empty{};
        empty.text = nothing;
        empty.time = 300;
        m.DispatchAndRecord(&empty, 0);
        expected.push_back(SDSMakeNMEAPacket(300, 1, ""));
        texts.emplace_back();

        std::vector<std::vector<BYTE>> got;
        for (const auto& p : sink.packets()) {
            SDSHeader h;
            std::memcpy(&h, p.data(), sizeof h);
            if (h.tag == SDS_TAG_NMEA)
                got.emplace_back(p.begin(), p.end());
        }
        ASSERT_EQ(got.size(), expected.size()) << "dispatched " << dispatched;
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(texts[i].substr(0, 40));
            EXPECT_EQ(got[i], expected[i]) << "dispatched " << dispatched;
            // And both carry the sentence: the two cannot agree on an empty or wrong packet.
            SDSNmeaPayload n;
            ASSERT_TRUE(SDSDecodePayload(SDS_TAG_NMEA, got[i].data() + SDS_HEADER_SIZE,
                                         static_cast<DWORD>(got[i].size() - SDS_HEADER_SIZE), &n));
            EXPECT_EQ(n.kind, 1);
            EXPECT_EQ(n.text, texts[i].substr(0, 1023));
        }
    }
}
