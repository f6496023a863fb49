/*
 * Pins down the binary archive format of the gain ramp settings and of the list that holds them,
 * and the rules for loading damaged data. Expected archives are assembled byte by byte with a
 * small builder, so the format is checked against fixed bytes and not just against the code's own
 * writer. The same Serialize call writes or reads depending on how the CArchive was constructed.
 * Loading a settings object is all or nothing, while a list keeps the elements it completed before
 * an error. The last test covers growth and ownership in the pointer container.
 */
#include "data/Serializable.h"
#include "settings/GainRampSettings.h"
#include "sonar/GainRampElement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds the expected little-endian bytes of an archive by hand.
struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& i32(std::int32_t v) { return raw(&v, 4); }
    Bytes& u8(std::uint8_t v) { return raw(&v, 1); }
    Bytes& f64(double v) { return raw(&v, 8); }
    // Appends the value's memory as the host holds it, so the bytes come out little-endian on a
    // little-endian machine. Returning the object lets the calls be chained in archive order.
    Bytes& raw(const void* p, std::size_t n)
    {
        auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// Layout with byte offsets: class ID at 0, version at 4, SecondFlag at 8, Gain at 9, the two
// enable flags at 17 and 18, then four arrays from 19 on. Each array is a 4-byte count and eight
// doubles, 68 bytes, so the total is 19 + 4 * 68 = 291. Tests below patch single bytes by these
// offsets and must be adjusted if the layout changes.
Bytes DefaultGainRampBytes()
{
    Bytes x;
    x.i32(1699).i32(3).u8(0).f64(0.15).u8(1).u8(1);
    for (int set = 0; set < 2; ++set) {
        x.i32(8);
        for (int i = 0; i < 8; ++i)
            x.f64(0.125 * (i + 1));
    }
    for (int block = 0; block < 2; ++block) {
        x.i32(8);
        for (int i = 0; i < 8; ++i)
            x.f64(0.0);
    }
    return x;
}

TEST(Serializable, ClassIdsAreSignedCharacterSums)
{
    CGainRampElement element;
    CGainRampElementList list;
    CGainRampSettings settings;
    // The ID is the sum of the characters in the class name, so renaming a class changes its
    // archive format. The list's name has the element's name plus List, which adds 76 + 105 + 115
    // + 116 = 412 to 1564 and gives 1976.
    EXPECT_EQ(element.GetClassId(), 1564);
    EXPECT_EQ(list.GetClassId(), 1976);
    EXPECT_EQ(settings.GetClassId(), 1699);

    struct Named : ISerializable {
        std::string name;
        std::string GetClassName() const override { return name; }
        int GetVersion() const override { return 1; }
        int Serialize(CArchive&) override { return SERIALIZE_OK; }
    };
    Named high;
    high.name = "A\xC3";  // 65 + (signed char)0xC3 = 65 - 61
    // With unsigned characters the sum would be 65 + 195 = 260, so the result must not depend on
    // the compiler's choice for plain char.
    EXPECT_EQ(high.GetClassId(), 4);
    Named base;
    // The qualified call bypasses the override and reaches the base version, which a class without
    // its own name inherits.
    EXPECT_EQ(base.ISerializable::GetClassName(), "");
}

TEST(Serializable, DefaultGainRampArchiveBytes)
{
    CGainRampSettings settings;
    settings.FirstFlag = true;  // never archived
    CArchive out;
    ASSERT_EQ(settings.Serialize(out), SERIALIZE_OK);
    EXPECT_EQ(out.GetBuffer(), DefaultGainRampBytes().b);
}

TEST(Serializable, GainRampRoundTripRestoresArchivedMembers)
{
    CGainRampSettings src;
    src.FirstFlag = true;
    src.SecondFlag = true;
    src.Gain = 0.42;
    src.FirstBinsEnabled = false;
    // The count decides how many entries are stored, for the bin set and for the block that goes
    // with it. With 3, only indexes 0 to 2 of FirstBins and FirstBlock reach the archive.
    src.FirstBins.Count = 3;
    src.FirstBins.Values[0] = 0.9;
    src.SecondBins.Values[7] = 0.01;
    src.FirstBlock[2] = 5.5;
    src.FirstBlock[4] = 7.0;  // beyond the first set's count: not stored
    src.SecondBlock[7] = -1.0;
    CArchive out;
    ASSERT_EQ(src.Serialize(out), SERIALIZE_OK);

    CArchive in(out.GetBuffer().data(), out.GetBuffer().size());
    CGainRampSettings dst;
    ASSERT_EQ(dst.Serialize(in), SERIALIZE_OK);
    // Nothing may be left over: the reader has to consume exactly what the writer produced, or
    // objects stored behind this one would be read from the wrong place.
    EXPECT_EQ(in.BytesLeft(), 0u);
    // The source had this flag set, but it is not part of the archive, so the target keeps its
    // default.
    EXPECT_FALSE(dst.FirstFlag);
    EXPECT_TRUE(dst.SecondFlag);
    EXPECT_DOUBLE_EQ(dst.Gain, 0.42);
    EXPECT_FALSE(dst.FirstBinsEnabled);
    EXPECT_TRUE(dst.SecondBinsEnabled);
    EXPECT_EQ(dst.FirstBins.Count, 3);
    EXPECT_DOUBLE_EQ(dst.FirstBins.Values[0], 0.9);
    EXPECT_DOUBLE_EQ(dst.SecondBins.Values[7], 0.01);
    EXPECT_DOUBLE_EQ(dst.FirstBlock[2], 5.5);
    EXPECT_DOUBLE_EQ(dst.FirstBlock[4], 0.0);
    EXPECT_DOUBLE_EQ(dst.SecondBlock[7], -1.0);
}

TEST(Serializable, OversizedBinSetKeepsEightAndReadsThrough)
{
    Bytes x;
    x.i32(1699).i32(3).u8(1).f64(0.5).u8(1).u8(0);
    // Ten values are announced where the object has room for eight. The surplus two must still be
    // consumed, otherwise the counts that follow would be read out of the middle of a double.
    x.i32(10);
    for (int i = 0; i < 10; ++i)
        x.f64(i / 10.0);
    x.i32(0).i32(0).i32(0);
    x.i32(0x12345678);  // a sentinel after the object
    CArchive in(x.b.data(), x.b.size());
    CGainRampSettings s;
    ASSERT_EQ(s.Serialize(in), SERIALIZE_OK);
    EXPECT_EQ(s.FirstBins.Count, 8);
    EXPECT_DOUBLE_EQ(s.FirstBins.Values[7], 0.7);
    EXPECT_EQ(s.SecondBins.Count, 0);
    int sentinel = 0;
    in >> sentinel;
    EXPECT_EQ(sentinel, 0x12345678);
}

TEST(Serializable, ForeignOrOutdatedEntriesStopAtOnce)
{
    {
        Bytes x;
        x.i32(1700).i32(3);
        CArchive in(x.b.data(), x.b.size());
        CGainRampSettings s;
        EXPECT_EQ(s.Serialize(in), SERIALIZE_WRONG_CLASS);
        // Eight bytes went in and four remain, so reading stopped after the class ID without
        // touching the version.
        EXPECT_EQ(in.BytesLeft(), 4u);
    }
    {
        Bytes x = DefaultGainRampBytes();
        // The low byte of the version at offset 4. Only the 8-byte header may be consumed, which
        // leaves 283 of the 291 bytes.
        x.b[4] = 2;  // version 2
        x.b[13] = 0; // and another gain, which must not be read
        CArchive in(x.b.data(), x.b.size());
        CGainRampSettings s;
        s.Gain = 0.9;
        EXPECT_EQ(s.Serialize(in), SERIALIZE_WRONG_VERSION);
        EXPECT_EQ(in.BytesLeft(), x.b.size() - 8);
        EXPECT_DOUBLE_EQ(s.Gain, 0.9);
    }
}

// A truncated or corrupt archive, at every length and with absurd counts, fails cleanly
// and leaves the object as it was.
TEST(Serializable, TruncatedOrCorruptArchiveLeavesObjectUnchanged)
{
    Bytes full = DefaultGainRampBytes();
    full.b[9] ^= 0x40;  // another gain than the default
    // Runs from an empty archive to one byte short of the full 291. Even with only the last double
    // cut, the gain read long before must not show up in the object, so members may be assigned
    // only after everything has been read.
    for (std::size_t n = 0; n < full.b.size(); ++n) {
        CArchive in(full.b.data(), n);
        CGainRampSettings s;
        s.Gain = 0.77;
        EXPECT_EQ(s.Serialize(in), SERIALIZE_FAILED) << "length " << n;
        EXPECT_DOUBLE_EQ(s.Gain, 0.77);
        EXPECT_EQ(s.FirstBins.Count, 8);
    }
    // Each count is followed by a single double. The count has to be checked against the bytes
    // that remain before it is used as a size, and the gain of 0.2 read ahead of it must not
    // replace the default 0.15.
    for (std::int32_t count : {-1, 0x7fffffff, 1000000}) {
        Bytes x;
        x.i32(1699).i32(3).u8(0).f64(0.2).u8(1).u8(1).i32(count).f64(0.5);
        CArchive in(x.b.data(), x.b.size());
        CGainRampSettings s;
        EXPECT_EQ(s.Serialize(in), SERIALIZE_FAILED) << count;
        EXPECT_DOUBLE_EQ(s.Gain, 0.15);
    }
}

TEST(Serializable, ArchiveRefusesTheWrongDirection)
{
    CArchive out;
    int v = 0;
    // An archive built without data is for writing. Reading from it sets the failure state, and so
    // does writing to one built over bytes. Once that state is set, Serialize reports failure too.
    out >> v;
    EXPECT_TRUE(out.Failed());
    std::uint8_t byte = 1;
    CArchive in(&byte, 1);
    in << 5;
    EXPECT_TRUE(in.Failed());
    CGainRampSettings s;
    EXPECT_EQ(s.Serialize(in), SERIALIZE_FAILED);
}

TEST(Serializable, CopyBinsTakesOnlyTheBinSets)
{
    CGainRampSettings src;
    src.FirstBins.Count = 2;
    src.FirstBins.Values[1] = 0.99;
    src.SecondBins.Values[0] = 0.5;
    src.Gain = 0.8;
    src.SecondFlag = true;
    src.FirstBlock[0] = 3.0;
    CGainRampSettings dst;
    dst.Gain = 0.3;
    // Counts and values of both bin sets come over. Gain, flags and blocks stay the target's own,
    // and a null source changes nothing. The copy constructor further down takes everything, for
    // contrast.
    dst.CopyBins(&src);
    EXPECT_EQ(dst.FirstBins.Count, 2);
    EXPECT_DOUBLE_EQ(dst.FirstBins.Values[1], 0.99);
    EXPECT_DOUBLE_EQ(dst.SecondBins.Values[0], 0.5);
    EXPECT_DOUBLE_EQ(dst.Gain, 0.3);
    EXPECT_FALSE(dst.SecondFlag);
    EXPECT_DOUBLE_EQ(dst.FirstBlock[0], 0.0);
    dst.CopyBins(nullptr);
    EXPECT_EQ(dst.FirstBins.Count, 2);

    CGainRampSettings copy(src);
    EXPECT_DOUBLE_EQ(copy.Gain, 0.8);
    EXPECT_TRUE(copy.SecondFlag);
    EXPECT_DOUBLE_EQ(copy.FirstBlock[0], 3.0);
}

TEST(Serializable, EmptyListIsTwelveBytes)
{
    CGainRampElementList list;
    CArchive out;
    ASSERT_EQ(list.Serialize(out), SERIALIZE_OK);
    // Class ID, version and element count, four bytes each. The list test relies on this header
    // size when it computes element offsets.
    EXPECT_EQ(out.GetBuffer(), Bytes().i32(1976).i32(1).i32(0).b);
}

TEST(Serializable, ListRoundTripAndPartialLoads)
{
    CGainRampElementList list;
    for (int k = 0; k < 3; ++k) {
        CGainRampElement e;
        e.Key = 10 + k;
        e.Settings.Gain = 0.1 * k;
        // Add returns the index of the new element. ASSERT is used because the later checks depend
        // on exactly three elements.
        ASSERT_EQ(list.Add(e), k);
    }
    CArchive out;
    ASSERT_EQ(list.Serialize(out), SERIALIZE_OK);
    std::vector<std::uint8_t> bytes = out.GetBuffer();

    CGainRampElementList back;
    CArchive in(bytes.data(), bytes.size());
    ASSERT_EQ(back.Serialize(in), SERIALIZE_OK);
    ASSERT_EQ(back.GetCount(), 3);
    EXPECT_EQ(back.GetAt(2)->Key, 12);
    EXPECT_DOUBLE_EQ(back.GetAt(1)->Settings.Gain, 0.1);
    EXPECT_EQ(back.GetAt(3), nullptr);
    EXPECT_EQ(back.GetAt(-1), nullptr);

    // A bad version in the third element: two elements stay.
    std::size_t elementSize = (bytes.size() - 12) / 3;
    std::vector<std::uint8_t> bad = bytes;
    // Skips the list header, two whole elements and the third one's class ID, which lands on the
    // low byte of its version.
    bad[12 + 2 * elementSize + 4] = 7;
    CArchive in2(bad.data(), bad.size());
    CGainRampElementList partial;
    EXPECT_EQ(partial.Serialize(in2), SERIALIZE_WRONG_VERSION);
    EXPECT_EQ(partial.GetCount(), 2);

    // Not a list at all: nothing added, and what the list held is gone.
    std::vector<std::uint8_t> foreign = bytes;
    foreign[0] = 0;
    CArchive in3(foreign.data(), foreign.size());
    // The list still holds three elements here, so this shows that it is emptied before the class
    // ID is judged.
    EXPECT_EQ(back.Serialize(in3), SERIALIZE_WRONG_CLASS);
    EXPECT_EQ(back.GetCount(), 0);

    // A count far beyond the bytes present allocates and reads nothing.
    Bytes huge;
    huge.i32(1976).i32(1).i32(0x7fffffff);
    CArchive in4(huge.b.data(), huge.b.size());
    EXPECT_EQ(back.Serialize(in4), SERIALIZE_FAILED);
    EXPECT_EQ(back.GetCount(), 0);

    // Cut anywhere inside the elements: no crash, only whole elements kept.
    for (std::size_t n = 12; n < bytes.size(); n += 7) {
        CArchive cut(bytes.data(), n);
        CGainRampElementList l;
        EXPECT_NE(l.Serialize(cut), SERIALIZE_OK);
        EXPECT_LE(static_cast<std::size_t>(l.GetCount()), (n - 12) / elementSize);
    }
}

TEST(Serializable, PointerSetGrowsByItsStep)
{
    // Counts its live instances through the caller's counter, which makes deletions by the set
    // visible. The counter has to outlive the set.
    struct Counted : ISerializable {
        int* alive;
        explicit Counted(int* a) : alive(a) { ++*alive; }
        ~Counted() override { --*alive; }
        int GetVersion() const override { return 1; }
        int Serialize(CArchive&) override { return SERIALIZE_OK; }
    };
    int alive = 0;
    {
        // Room for 1000 pointers and a growth step of 1000: the first 1000 adds fit, and the next
        // one raises the capacity to 2000 with the existing pointers kept in order.
        CPointerSet set(1000, 1000);
        std::vector<ISerializable*> added;
        for (int i = 0; i < 1000; ++i) {
            added.push_back(new Counted(&alive));
            ASSERT_EQ(set.Add(added.back()), i);
        }
        EXPECT_EQ(set.GetCapacity(), 1000);
        auto* extra = new Counted(&alive);
        EXPECT_EQ(set.Add(extra), 1000);
        EXPECT_EQ(set.GetCapacity(), 2000);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(set.GetAt(i), added[i]);
        EXPECT_EQ(set.GetAt(1000), extra);
        EXPECT_EQ(set.GetAt(1001), nullptr);
        // The set owns its objects, so RemoveAll deletes them, but it keeps the enlarged capacity
        // for reuse.
        set.RemoveAll();
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(set.GetCapacity(), 2000);
        // Left in the set on purpose, so that the set's destructor has to delete it at the end of
        // the scope.
        set.Add(new Counted(&alive));
    }
    EXPECT_EQ(alive, 0);
}

} // namespace
