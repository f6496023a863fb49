// Every pick of the scene tables pinned: a change to the tracker that moves a pick, its quality
// or the altitude a ping uses fails here and says which row, ping and side moved, and from what
// to what. The picks are kept in BottomTrackerPicks.golden, a line a row and sample format: its
// digest, then its pings as moves from the ping before. A change meant to move picks writes the
// file again (ONDRELL_WRITE_GOLDEN_PICKS=1) and says why in its commit.
#include "data/SonarRecord.h"
#include "support/SeabedScenes.h"
#include "tracking/BottomTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kGoldenFile = ONDRELL_SOURCE_DIR "/tests/tracking/BottomTrackerPicks.golden";

const SDSHeader* H(const sdsbuild::Bytes& b) { return reinterpret_cast<const SDSHeader*>(b.data()); }

// What is pinned of a ping.
struct PingPick {
    int sample[2] = {-1, -1};
    char quality = 'L';
    long long altitudeMm = 0;
    bool operator==(const PingPick&) const = default;
};

char QualityLetter(BottomQuality q)
{
    return q == BottomQuality::Tracked ? 'T' : q == BottomQuality::Held ? 'H' : 'L';
}

std::vector<PingPick> TrackScene(const seabed::Scene& scene)
{
    seabed::Generator gen(scene);
    CBottomTracker tracker;
    CSonarRecord port, stbd;
    std::vector<PingPick> picks;
    for (int p = 0; p < scene.pings; ++p) {
        const seabed::Ping ping = gen.Next();
        const bool portOk = port.FromPacket(H(ping.packet), 1) == 1;
        const bool stbdOk = ping.present[1] && stbd.FromPacket(H(ping.packet), 2) == 1;
        const CBottomPick pick = tracker.Track(portOk ? &port : nullptr, stbdOk ? &stbd : nullptr);
        picks.push_back({{pick.sample[0], pick.sample[1]}, QualityLetter(pick.quality), std::llround(pick.altitude * 1000)});
    }
    return picks;
}

std::uint64_t Digest(const std::vector<PingPick>& picks)
{
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](long long v) {
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<std::uint64_t>(v >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    for (const PingPick& p : picks) {
        mix(p.sample[0]);
        mix(p.sample[1]);
        mix(p.quality);
        mix(p.altitudeMm);
    }
    return h;
}

// Each ping as "port,starboard,quality,altitude", the numbers moves from the ping before (x: no
// pick), a token repeated k times written once as "token*k".
std::string Encode(const std::vector<PingPick>& picks)
{
    std::vector<std::string> tokens;
    PingPick last;
    last.sample[0] = last.sample[1] = 0;
    for (const PingPick& p : picks) {
        std::string t;
        for (int s = 0; s < 2; ++s) {
            t += p.sample[s] < 0 ? "x" : std::to_string(p.sample[s] - last.sample[s]);
            t += ',';
            if (p.sample[s] >= 0)
                last.sample[s] = p.sample[s];
        }
        t += p.quality;
        t += ',' + std::to_string(p.altitudeMm - last.altitudeMm);
        last.altitudeMm = p.altitudeMm;
        tokens.push_back(std::move(t));
    }
    std::string out;
    for (std::size_t i = 0; i < tokens.size();) {
        std::size_t k = 1;
        while (i + k < tokens.size() && tokens[i + k] == tokens[i])
            ++k;
        out += (out.empty() ? "" : " ") + tokens[i] + (k > 1 ? "*" + std::to_string(k) : "");
        i += k;
    }
    return out;
}

std::vector<PingPick> Decode(const std::string& text)
{
    std::vector<PingPick> picks;
    PingPick last;
    last.sample[0] = last.sample[1] = 0;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        int times = 1;
        if (const auto star = token.find('*'); star != std::string::npos) {
            times = std::stoi(token.substr(star + 1));
            token.resize(star);
        }
        std::istringstream fields(token);
        std::string port, stbd, quality, altitude;
        std::getline(fields, port, ',');
        std::getline(fields, stbd, ',');
        std::getline(fields, quality, ',');
        std::getline(fields, altitude, ',');
        for (int k = 0; k < times; ++k) {
            PingPick p;
            const std::string* sides[2] = {&port, &stbd};
            for (int s = 0; s < 2; ++s)
                if (*sides[s] != "x")
                    p.sample[s] = last.sample[s] = last.sample[s] + std::stoi(*sides[s]);
            p.quality = quality.empty() ? '?' : quality[0];
            p.altitudeMm = last.altitudeMm = last.altitudeMm + std::stoll(altitude);
            picks.push_back(p);
        }
    }
    return picks;
}

struct Row {
    std::string key;
    std::vector<PingPick> picks;
};

// Every row of both scene tables in every sample format, seeded as the tables' own tests seed it.
std::vector<Row> TrackEveryRow()
{
    std::vector<Row> rows;
    for (const auto& [table, entries] : {std::pair{"table", seabed::Table()}, std::pair{"apart", seabed::SeasApart()}})
        for (seabed::Row row : entries)
            for (const seabed::Format f : seabed::kFormats) {
                row.scene.format = f;
                row.scene.seed = row.seed + static_cast<unsigned>(f);
                rows.push_back({std::string(table) + " / " + row.scene.name + " / " + seabed::FormatName(f),
                                TrackScene(row.scene)});
            }
    return rows;
}

struct Golden {
    std::uint64_t digest = 0;
    std::string picks;
};

std::map<std::string, Golden> ReadGolden()
{
    std::map<std::string, Golden> golden;
    std::ifstream in(kGoldenFile);
    std::string line;
    while (std::getline(in, line)) {
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        if (line.empty() || line[0] == '#' || b == std::string::npos)
            continue;
        golden[line.substr(0, a)] = {std::stoull(line.substr(a + 1, b - a - 1), nullptr, 16), line.substr(b + 1)};
    }
    return golden;
}

void WriteGolden(const std::vector<Row>& rows)
{
    std::ofstream out(kGoldenFile);
    out << "# row\tdigest\tpings: port,starboard,quality,altitude (mm) as moves from the ping before\n";
    for (const Row& row : rows)
        out << row.key << '\t' << std::hex << Digest(row.picks) << std::dec << '\t' << Encode(row.picks) << '\n';
}

// The pings of a row whose pick moved, said one by one (the first few).
std::string Moves(const std::string& key, const std::vector<PingPick>& was, const std::vector<PingPick>& now)
{
    std::ostringstream out;
    int said = 0;
    const char* sideNames[2] = {"port", "starboard"};
    for (std::size_t p = 0; p < std::max(was.size(), now.size()) && said < 8; ++p) {
        const PingPick a = p < was.size() ? was[p] : PingPick{}, b = p < now.size() ? now[p] : PingPick{};
        if (a == b)
            continue;
        ++said;
        out << "\n  " << key << ", ping " << p << ":";
        for (int s = 0; s < 2; ++s)
            if (a.sample[s] != b.sample[s])
                out << " " << sideNames[s] << " pick " << a.sample[s] << " -> " << b.sample[s] << ";";
        if (a.quality != b.quality)
            out << " quality " << a.quality << " -> " << b.quality << ";";
        if (a.altitudeMm != b.altitudeMm)
            out << " altitude " << a.altitudeMm << " -> " << b.altitudeMm << " mm;";
    }
    return out.str();
}

TEST(BottomTrackerGolden, EveryPickOfTheSceneTablesIsAsPinned)
{
    const std::vector<Row> rows = TrackEveryRow();
    if (std::getenv("ONDRELL_WRITE_GOLDEN_PICKS"))
        WriteGolden(rows);
    const std::map<std::string, Golden> golden = ReadGolden();
    ASSERT_FALSE(golden.empty()) << "no pinned picks in " << kGoldenFile;
    EXPECT_EQ(golden.size(), rows.size()) << "rows pinned and rows tracked differ";
    for (const Row& row : rows) {
        const auto it = golden.find(row.key);
        if (it == golden.end()) {
            ADD_FAILURE() << "row not pinned: " << row.key;
            continue;
        }
        const std::vector<PingPick> pinned = Decode(it->second.picks);
        // The digest and the detail each pin the row: a detail that no longer matches its own
        // digest is a damaged file, not a moved pick.
        EXPECT_EQ(Digest(pinned), it->second.digest) << "pinned picks of " << row.key << " do not match their digest";
        if (Digest(row.picks) != it->second.digest)
            ADD_FAILURE() << "picks moved:" << Moves(row.key, pinned, row.picks);
    }
}

} // namespace
