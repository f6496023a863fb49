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
#include <vector>

namespace fs = std::filesystem;

namespace {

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
    testsupport::TempDir dir;
    inputformat::TellInWindow(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> at;
        Bytes b = LineBytes({.pings = kPings, .samples = 200}, &at);
        const std::size_t damagedAt = at[kDamagedPing];
        const auto damagedSize = static_cast<std::uint32_t>(at[kDamagedPing + 1] - damagedAt);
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
