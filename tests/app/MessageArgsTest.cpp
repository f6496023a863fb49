#include "RouterFixture.h"

#include "app/kit/MessageArgs.h"
#include "settings/UnitSettings.h"

#include <gtest/gtest.h>

namespace {

template <UINT Msg>
concept PacksW = requires(typename TMessageArgs<Msg>::W p) { MsgW<Msg>(p); };

// Only messages with a row carry a typed pointer, and only where the row says.
static_assert(PacksW<WM_VORN_SETUNITSETTINGS>);
static_assert(!PacksW<WM_VORN_GETUNITSETTINGS>);
static_assert(std::is_same_v<decltype(MsgResult<WM_VORN_GETUNITSETTINGS>(LRESULT{})), CUnitSettings*>);
static_assert(std::is_same_v<decltype(MsgW<WM_VORN_SETDATAMANAGER>(WPARAM{})), CDataManager*>);

// A wheel turned towards the user sends a negative delta: the high word is read signed, and the
// low word (the keys held) does not leak into it.
static_assert(GET_WHEEL_DELTA_WPARAM(MAKEWPARAM(0, -120)) == -120);
static_assert(GET_WHEEL_DELTA_WPARAM(MAKEWPARAM(0xFFFF, 240)) == 240);

// A group whose settings base does not lie at the start of the object, as a group with a
// second interface in front of it would: the pointer packed is the group's own, so the frame
// copies the right bytes and answers its master as the group.
struct TFirst {
    virtual ~TFirst() = default;
    double padding[4] = {1, 2, 3, 4};
};
struct TUnitsBehind : TFirst, CUnitSettings {};

TEST(MessageArgs, SettingsTravelAsTheirGroupWhateverTheLayout)
{
    RouterRig rig;
    TUnitsBehind units;
    units.SetDistanceDisplayUnit(6);
    units.SetLocationDigits(7);
    ASSERT_NE(static_cast<void*>(static_cast<CUnitSettings*>(&units)), static_cast<void*>(&units));

    EXPECT_EQ(rig.Send(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(&units)), 1);
    CUnitSettings* master = MsgResult<WM_VORN_GETUNITSETTINGS>(rig.Send(WM_VORN_GETUNITSETTINGS));
    ASSERT_EQ(master, static_cast<CUnitSettings*>(&rig.router.UnitSettings()));
    EXPECT_EQ(master->GetDistanceDisplayUnit(), 6);
    EXPECT_EQ(master->GetLocationDigits(), 7);
    // The subscriber receives the sender's pointer and unpacks the same group.
    const auto got = rig.sub.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_VORN_SETUNITSETTINGS);
    EXPECT_EQ(MsgW<WM_VORN_SETUNITSETTINGS>(got[0].w), static_cast<CUnitSettings*>(&units));
}

} // namespace
