// The operator's decisions on contacts, kept in the survey's folder: read back as written, no
// file no error, and a file that cannot be taken told and moved aside at the next write rather
// than written over.
#include "contacts/ContactStates.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Builds a contact from the few values the tests vary. The pings run five either side, so ping 100
// spans 95 to 105, and the time is 1700000005.25 + 100 / 10 = 1700000015.25. The placed flag
// follows the side, so a port contact counts as unplaced although its latitude and longitude are
// filled in.
TFoundContact Found(int ping, bool starboard, double slant, double height)
{
    TFoundContact f;
    CContact& c = f.contact;
    c.ping = ping;
    c.firstPing = ping - 5;
    c.lastPing = ping + 5;
    c.starboard = starboard;
    c.sample = static_cast<int>(slant * 80);
    c.slantRange = slant;
    c.altitude = 7;
    c.nearGround = slant - 8;
    c.shadowGround = slant - 5;
    c.farGround = slant;
    c.centreGround = slant - 6.5;
    c.along = ping * 0.2;
    c.length = 4;
    c.width = 1.5;
    c.height = height;
    c.score = 0.75;
    f.time = 1700000005.25 + ping / 10.0;
    f.fileIndex = 0;
    f.placed = starboard;
    f.latitude = 52.2001234;
    f.longitude = 4.1005678;
    return f;
}

} // namespace

TEST(ContactStates, AreReadBackAsDecidedAndNoFileIsNoError)
{
    testsupport::TempDir dir;
    CContactStates states;
    std::string why;
    ASSERT_TRUE(states.Load(dir.path().string(), &why)) << why;
    EXPECT_TRUE(states.Entries().empty());

    // The last argument comes back as the entry's markerId; the rejected contacts here pass -1.
    states.Decide(Found(100, true, 20, 1.2), ContactState::Accepted, 7);
    states.Decide(Found(300, false, 30, 0.8), ContactState::Rejected, -1);
    // The same contact decided again replaces its first decision.
    states.Decide(Found(302, false, 30.5, 0.8), ContactState::Rejected, -1);
    ASSERT_TRUE(states.Save(dir.path().string(), &why)) << why;

    CContactStates again;
    ASSERT_TRUE(again.Load(dir.path().string(), &why)) << why;
    // Three decisions leave two entries: ping 302 lies within 295 to 305 on the same side at
    // nearly the same range, so it takes the place of ping 300 and keeps its position in the list.
    ASSERT_EQ(again.Entries().size(), 2u);
    const TContactEntry& a = again.Entries()[0];
    EXPECT_EQ(a.state, ContactState::Accepted);
    EXPECT_EQ(a.markerId, 7);
    EXPECT_EQ(a.found.contact.ping, 100);
    EXPECT_TRUE(a.found.contact.starboard);
    EXPECT_DOUBLE_EQ(a.found.contact.height, 1.2);
    EXPECT_DOUBLE_EQ(a.found.time, 1700000015.25);
    EXPECT_TRUE(a.found.placed);
    EXPECT_DOUBLE_EQ(a.found.latitude, 52.2001234);
    const TContactEntry& r = again.Entries()[1];
    EXPECT_EQ(r.state, ContactState::Rejected);
    EXPECT_EQ(r.found.contact.ping, 302);
    EXPECT_FALSE(r.found.placed);
    // Found again by a later search: within its pings, on its side, near its range.
    ASSERT_NE(again.Find(Found(101, true, 20.4, 1.1)), nullptr);
    // Each refused search differs from the match above in one respect: the side here, then ping
    // 140, whose span of 135 to 145 misses 95 to 105, then a range of 29 against 20.
    EXPECT_EQ(again.Find(Found(101, false, 20.4, 1.1)), nullptr);
    EXPECT_EQ(again.Find(Found(140, true, 20.4, 1.1)), nullptr);
    EXPECT_EQ(again.Find(Found(101, true, 29, 1.1)), nullptr);
}

TEST(ContactStates, AFileThatCannotBeTakenIsToldAndMovedAsideNotWrittenOver)
{
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"not XML", std::string("\x01\x02garbage<<", 11), ""},
        {"another program's", "<?xml version=\"1.0\"?>\r\n<Markers><Marker/></Markers>\r\n", "it is not a file of contacts"},
        {"a later version", "<?xml version=\"1.0\"?>\r\n<Contacts version=\"2\"/>\r\n", "it is of version \"2\", not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path file = dir / CContactStates::kFileName;
        testsupport::WriteFile(file, c.text);
        CContactStates states;
        std::string why;
        EXPECT_FALSE(states.Load(dir.path().string(), &why));
        EXPECT_FALSE(why.empty());
        // Text that is not XML only has to give some reason; its wording is left open, while the
        // two reasons about the content are compared word for word.
        if (*c.why) {
            EXPECT_EQ(why, c.why);
        }
        // The name for the set-aside file is known as soon as Load fails, but the file stays in
        // place unchanged until Save needs its name.
        EXPECT_EQ(states.AsidePath(), file.string() + ".unread");
        EXPECT_EQ(testsupport::ReadFile(file), c.text);

        states.Decide(Found(100, true, 20, 1.2), ContactState::Rejected, -1);
        ASSERT_TRUE(states.Save(dir.path().string(), &why)) << why;
        EXPECT_EQ(testsupport::ReadFile(file.string() + ".unread"), c.text);
        // The new file holds just the decision made after the failed Load.
        CContactStates again;
        ASSERT_TRUE(again.Load(dir.path().string(), &why)) << why;
        EXPECT_EQ(again.Entries().size(), 1u);
    }
}

TEST(ContactStates, EntriesWithAFieldMissingOrWrongAreDroppedAndCounted)
{
    testsupport::TempDir dir;
    CContactStates states;
    states.Decide(Found(100, true, 20, 1.2), ContactState::Accepted, 3);
    std::string why;
    ASSERT_TRUE(states.Save(dir.path().string(), &why)) << why;
    const fs::path file = dir / CContactStates::kFileName;
    std::string text = testsupport::ReadFile(file);
    const std::size_t end = text.find("</Contacts>");
    ASSERT_NE(end, std::string::npos);
    text.insert(end, "<Contact state=\"accepted\" side=\"port\" ping=\"5\"/>\r\n"
                     "<Contact state=\"maybe\" side=\"port\"/>\r\n");
    // Cuts out the first saved entry. The space in "<Contact " keeps the search from stopping at
    // the root element "<Contacts", and the 2 added takes in the closing "/>".
    std::string bad = text.substr(text.find("<Contact "), text.find("/>", text.find("<Contact ")) + 2 - text.find("<Contact "));
    std::string wrongLatitude = bad;
    // Skips the ten characters of latitude=" and overwrites the leading 52, so 52.2001234 becomes
    // 95.2001234, beyond the pole. The entry is otherwise complete, so the latitude alone must get
    // it dropped.
    wrongLatitude.replace(wrongLatitude.find("latitude=\"") + 10, 2, "95");
    // The closing tag is searched for again because the earlier insertion moved it on from the
    // position in end.
    text.insert(text.find("</Contacts>"), wrongLatitude + "\r\n");
    testsupport::WriteFile(file, text);

    CContactStates again;
    // Bad entries do not fail the load: the sound one is kept, and the three inserted ones show up
    // in Dropped().
    ASSERT_TRUE(again.Load(dir.path().string(), &why)) << why;
    EXPECT_EQ(again.Entries().size(), 1u);
    EXPECT_EQ(again.Dropped(), 3);
}
