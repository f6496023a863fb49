// Fuzz entry for the XTF reader: any bytes as a file of another maker's program. Reading ends,
// within the file, every ping it hands on fits the record it came from and has samples.
#include "FuzzCommon.h"
#include "formats/XtfFileReader.h"
#include "support/XtfBuilder.h"

// The bytes go through one scratch file, read once for each port sample order. Each pass opens a
// new reader, so nothing carries over from the order before. A file the reader refuses passes as
// long as it leaves an error text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = fuzz::ScratchDir() / "input.xtf";
    fuzz::WriteBytes(path, data, size);
    for (XtfPortOrder order : {XtfPortOrder::FarRangeFirst, XtfPortOrder::NearRangeFirst}) {
        CXtfReader reader;
        if (!reader.Open(path.string(), order)) {
            fuzz::Check(!reader.Error().empty(), "a refusal says why");
            continue;
        }
        std::uint64_t last = reader.Position();
        fuzz::Check(last <= size, "records begin inside the file");
        // The loop ends only when Next returns None. Since each record must move Position forward
        // and never past size, a reader that stood still fails the check instead of looping
        // forever.
        for (CXtfReader::Record k; (k = reader.Next()) != CXtfReader::Record::None;) {
            fuzz::Check(reader.Position() > last && reader.Position() <= size, "each record moves on, inside the file");
            last = reader.Position();
            if (k != CXtfReader::Record::Ping)
                continue;
            const XtfPing& p = reader.Ping();
            fuzz::Check(!p.channels.empty(), "a ping has a side-scan channel");
            std::size_t samples = 0;
            for (const XtfPingChannel& c : p.channels) {
                fuzz::Check(!c.samples.empty(), "no channel without samples");
                fuzz::Check(c.channel >= 0 && c.channel < static_cast<int>(reader.Header().channels.size()), "a declared channel");
                samples += c.samples.size();
            }
            // A sample takes at least one byte of the file, so the sum over a ping's channels
            // can't exceed the file size unless a count was believed beyond the data.
            fuzz::Check(samples <= size, "no more samples than the file has bytes");
        }
        (void)reader.Notes();
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    using namespace xtfbuild;
    std::vector<std::vector<std::uint8_t>> seeds;
    // Each pair is bytes per sample and sample format. The level passed to Seabed below follows
    // the width: 255 is the most an unsigned byte holds, and 60000 still fits in two bytes.
    const std::pair<int, int> formats[] = {{1, 8}, {2, 3}, {4, 2}, {4, 5}};
    for (auto [bytes, format] : formats) {
        File f = TwoSides(bytes, format);
        Bytes b = Header(f);
        for (int i = 0; i < 3; ++i) {
            Ping p;
            p.time = 1765900800.0 + i;
            p.sensorLat = 50.0;
            p.sensorLon = -4.0;
            p.altitude = 10.f;
            for (int k = 0; k < 2; ++k) {
                PingChannel c;
                c.number = k;
                c.samples = Seabed(24, bytes == 1 ? 255.0 : 60000.0, 0.2, static_cast<unsigned>(i));
                p.channels.push_back(c);
            }
            Append(b, PingRecord(f, p));
        }
        // Records that are not pings follow the three pings, so the seeds also lead the loop
        // through the kinds it only checks for position.
        Append(b, NavigationRecord(1765900803.5, 50.1, -4.1));
        Append(b, AttitudeRecord(1765900803.6, 1.f, 2.f, 3.f));
        Append(b, NotesRecord(1765900803.7, "Line 1"));
        Append(b, OtherRecord(64));
        seeds.push_back(b);
    }
    File four;
    // Two port and starboard pairs, at 100 and 400, stand among channels of other types. The
    // side-scan channels are therefore numbers 0, 1, 3 and 4, not an unbroken run.
    four.channels = {{1, 2, 3, "P", 100.f}, {2, 2, 3, "S", 100.f}, {0, 2, 3, "SB", 4.f}, {1, 2, 3, "P2", 400.f},
                     {2, 2, 3, "S2", 400.f}, {3, 2, 3, "B", 400.f}, {0, 1, 8, "SB2", 8.f}};
    Bytes b = Header(four);
    Ping p;
    p.time = 1765900800.0;
    // Position comes from the ship with a layback here, where the seeds above give the sensor's
    // own position.
    p.shipLat = 50.0;
    p.shipLon = -4.0;
    p.layback = 20.f;
    for (int k = 0; k < 7; ++k) {
        PingChannel c;
        c.number = k;
        c.samples.assign(16, 100.0);
        p.channels.push_back(c);
    }
    Append(b, PingRecord(four, p));
    seeds.push_back(b);
    return seeds;
}
