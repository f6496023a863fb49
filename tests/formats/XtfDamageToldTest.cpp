// Damage that lies past the pings an opening looks at is found as the file is read in place:
// the window tells it as it is found, in the words `ondrell-export` prints it.
#include "formats/FormatNotes.h"
#include "platform/Format.h"
#include "recording/SurveyDataManager.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr double kT0 = 1765900800.0;
constexpr int kPings = 60;
constexpr int kDamagedPing = 40;

} // namespace

TEST(XtfDamageTold, DamageFoundAfterTheFirstPingsIsToldInTheWindowInTheCommandsWords)
{
    using namespace xtfbuild;
    struct Case {
        const char* what;
        // Damages the file at the record at `at` of `size` bytes; the reader's words for it.
        std::function<std::string(Bytes&, std::size_t at, std::uint32_t size)> damage;
    };
    const Case cases[] = {
        {"a tail cut short",
         [](Bytes& b, std::size_t at, std::uint32_t size) {
             b.resize(at + size / 2);
             return platform::Format("a record of kind 0 gives its size as %u bytes, past the end of the file (%u bytes "
                                     "are left): the file is cut short (at byte %zu)",
                                     size, size / 2, at + 10);
         }},
        {"a size that lies",
         [](Bytes& b, std::size_t at, std::uint32_t) {
             Put<std::uint32_t>(b, at + 10, 40);
             return platform::Format("a record of kind 0 gives its size as 40 bytes, too small for its header (at byte %zu)",
                                     at + 10);
         }},
    };
    const File f = TwoSides(2, 3);
    testsupport::TempDir dir;
    inputformat::TellInWindow(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = Header(f);
        std::size_t damagedAt = 0;
        std::uint32_t damagedSize = 0;
        for (int i = 0; i < kPings; ++i) {
            Ping p;
            p.time = kT0 + 0.1 * i;
            p.sensorLat = 50.0;
            p.sensorLon = -4.0 + 1e-5 * i;
            for (int k = 0; k < 2; ++k) {
                PingChannel ch;
                ch.number = k;
                ch.samples = Seabed(200, 60000.0, 0.15, static_cast<unsigned>(i));
                p.channels.push_back(ch);
            }
            const Bytes record = PingRecord(f, p);
            if (i == kDamagedPing) {
                damagedAt = b.size();
                damagedSize = static_cast<std::uint32_t>(record.size());
            }
            Append(b, record);
        }
        const std::string words = c.damage(b, damagedAt, damagedSize);
        const fs::path folder = dir.path() / c.what;
        fs::create_directories(folder);
        const fs::path path = folder / "line.xtf";
        Save(path.string(), b);

        testsupport::Dialogs().Clear();
        CSurveyDataManager dm;
        ASSERT_TRUE(dm.OpenForPlayback(path.string()));
        // The opening looked at the first pings only: nothing was told yet.
        EXPECT_TRUE(testsupport::Dialogs().messages.empty());
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return dm.IsReaderCaughtUp() && !testsupport::Dialogs().messages.empty(); }, 20000));
        EXPECT_EQ(dm.GetSonarElementCount(), kDamagedPing);
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u) << testsupport::Dialogs().messages.back().text;
        EXPECT_EQ(testsupport::Dialogs().messages[0].text,
                  path.string() + ": " + words + ". The pings before it are played.");
        dm.CloseSurvey();
    }
    inputformat::TellInWindow(false);
}
