/*
 * Checks what the message router answers, hands to its host, relays to subscribers or leaves to
 * the frame's default processing. The tests build a RouterRig, send messages through it and
 * compare the returned result, the messages recorded by the subscriber rig.sub and the calls
 * recorded by the host rig.host. Settings groups go through RoundTrip, which also compares the
 * registry file, so stored values are deleted before that rig is built. Some notices arrive later
 * than the call that causes them, so the tests wait for them or pump events before counting.
 */
#include "RouterFixture.h"
#include "app/kit/MessageArgs.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Stand-ins for objects whose classes this test never needs to see: the router only passes
// their addresses on.
int g_dataManagerObject, g_surveyDataManagerObject, g_surveyObject, g_markerObject, g_eventObject;
// Backed by a different int than kSurveyDataManager, so a check on the address can tell which of
// the two managers was passed. The pointers must not be dereferenced: there is no object of the
// named class behind them.
auto* const kDataManager = reinterpret_cast<CDataManager*>(&g_dataManagerObject);
auto* const kSurveyDataManager = reinterpret_cast<CDataManager*>(&g_surveyDataManagerObject);
auto* const kSurvey = reinterpret_cast<CSurvey*>(&g_surveyObject);
auto* const kMarker = reinterpret_cast<TMarker*>(&g_markerObject);
auto* const kEvent = reinterpret_cast<CLaybackEvent*>(&g_eventObject);

TEST(Router, StepsAndEdgeCases)
{
    // One message with everything expected of it. A result of -1 is a marker for "anything but 0",
    // used where the answer is an address not known beforehand; other results are compared
    // exactly. A row expects a relay, default processing or neither, but not both.
    struct Case {
        const char* what;
        bool closing;
        UINT msg;
        WPARAM w;
        LPARAM l;
        LRESULT result;
        bool relayed;
        bool defaultProcessing;
    };
    // The rows pin both sides of the WM_USER boundary, which is 1024. Normally 1024 goes to
    // default processing and 1025 is relayed. While closing, both answer 0 and go nowhere, and
    // 1023 still gets default processing with its 77.
    const Case cases[] = {
        {"1024 is the frame's own", false, WM_USER, 0, 0, 77, false, true},
        {"1025 no case knows is relayed", false, WM_USER + 1, 0, 0, 0, true, false},
        {"a timer is the frame's own", false, WM_TIMER, 1002, 0, 77, false, true},
        {"getter answers, not relayed", false, WM_VORN_GETUNITSETTINGS, 0, 0, -1, false, false},
        {"setter of nothing answers 0, relayed", false, WM_VORN_SETSONARSETTINGS, 0, 0, 0, true, false},
        {"1850 with no position", false, WM_VORN_GETPLAYBACKINDEX, 0, 0, -1, false, false},
        {"1851 with no element", false, WM_VORN_GETPLAYBACKELEMENT, 0, 0, 0, false, false},
        {"1933 stores and relays", false, WM_VORN_PLAYBACKPOSITION2, 7, 0, 1, true, false},
        {"1842 answers 1 and relays", false, WM_VORN_NAVRECORD, 0, 0, 1, true, false},
        {"1936 is never relayed", false, WM_VORN_WHEELSPEED, 120 << 16, 0, 1, false, false},
        {"marker add without data manager", false, WM_VORN_MARKEREVENT_ADD, W(kMarker), 0, 0, true, false},
        {"layback delete without data manager", false, WM_VORN_LAYBACKEVENT_DELETE, 3, 0, 0, true, false},
        {"1891 without data manager", false, WM_VORN_GETSDSRECORD, 0, 0, 0, false, false},
        {"1879 without data manager", false, WM_VORN_GETDATAFILE, 2, 0, 0, false, false},
        {"1861 answers 1 and relays", false, WM_VORN_SETSURVEY, W(kSurvey), 0, 1, true, false},
        {"1844 with no lines kept", false, WM_VORN_GETSURVEYLINES, 0, 0, 0, false, false},
        {"1845 refused is not relayed", false, WM_VORN_SETSURVEYLINES, 0, 0, 0, false, false},
        {"notice relayed", false, WM_VORN_MARKERSELECTED, 4, 0, 0, true, false},
        {"closing: 1024", true, WM_USER, 0, 0, 0, false, false},
        {"closing: 1025", true, WM_USER + 1, 0, 0, 0, false, false},
        {"closing: getter", true, WM_VORN_GETSONARSETTINGS, 0, 0, 0, false, false},
        {"closing: subscribe", true, WM_VORN_SUBSCRIBE, 0, 0, 0, false, false},
        {"closing: 1023 still the frame's", true, WM_USER - 1, 0, 0, 77, false, true},
    };
    for (const auto& c : cases) {
        // A new rig for each row keeps stored positions and surveys from one row out of the next,
        // and lets the counts below be compared with 0 and 1 directly.
        RouterRig rig;
        rig.router.SetClosing(c.closing);
        LRESULT r = rig.Send(c.msg, c.w, c.l);
        // For the row "1850 with no position" this proves only a non-zero answer; the exact -1 is
        // checked in the data manager and playback tests.
        if (c.result == -1)
            EXPECT_NE(r, 0) << c.what;
        else
            EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(rig.sub.Count(c.msg), c.relayed ? 1 : 0) << c.what;
        EXPECT_EQ(rig.host.defaults.size(), c.defaultProcessing ? 1u : 0u) << c.what;
    }
}

TEST(Router, SubscriptionsThroughMessages)
{
    RouterRig rig;
    CRecorderWnd twice;
    EXPECT_EQ(rig.Send(WM_VORN_SUBSCRIBE, W(&twice)), 1);
    // Subscribing again also answers 1 but takes no second slot: the single relay below arrives
    // once, and the fill further down still finds room for 254 more.
    EXPECT_EQ(rig.Send(WM_VORN_SUBSCRIBE, W(&twice)), 1);
    // A null window is refused, so it uses none of the slots counted below.
    EXPECT_EQ(rig.Send(WM_VORN_SUBSCRIBE, 0), 0);
    rig.Send(WM_VORN_MARKERSELECTED, 1);
    EXPECT_EQ(twice.Count(WM_VORN_MARKERSELECTED), 1);
    EXPECT_EQ(twice.Count(WM_VORN_SUBSCRIBE), 0);  // answered, not relayed

    // Fill the list: 256 slots hold rig.sub, twice and 254 more.
    std::vector<std::unique_ptr<CRecorderWnd>> more;
    // The windows are held through unique_ptr because the router is given their raw addresses,
    // which must stay the same while the vector grows.
    for (int i = 0; i < 254; ++i) {
        more.push_back(std::make_unique<CRecorderWnd>());
        ASSERT_EQ(rig.Send(WM_VORN_SUBSCRIBE, W(more.back().get())), 1);
    }
    CRecorderWnd late;
    // With 1 + 1 + 254 = 256 windows in the list the next one is turned away, and the 0 from the
    // unsubscribe that follows shows it was not kept.
    EXPECT_EQ(rig.Send(WM_VORN_SUBSCRIBE, W(&late)), 0);
    EXPECT_EQ(rig.Send(WM_VORN_UNSUBSCRIBE, W(&late)), 0);  // not subscribed
    // Leaving from the middle of the list frees a slot that the refused window can then take.
    EXPECT_EQ(rig.Send(WM_VORN_UNSUBSCRIBE, W(more[100].get())), 1);
    EXPECT_EQ(rig.Send(WM_VORN_SUBSCRIBE, W(&late)), 1);
    // more[100] joined after the first WM_VORN_MARKERSELECTED and left before this one, so its
    // count must be exactly 0.
    rig.Send(WM_VORN_MARKERSELECTED, 2);
    EXPECT_EQ(late.Count(WM_VORN_MARKERSELECTED), 1);
    EXPECT_EQ(more[100]->Count(WM_VORN_MARKERSELECTED), 0);
}

// A subscriber may unsubscribe from inside its own handler while the relay is still going through
// the list. The one behind it must not be skipped when the entry disappears, and the one before it
// must not be called twice.
TEST(Router, SubscriberLeavingDuringARelay)
{
    RouterRig rig;
    CRecorderWnd leaver, after;
    rig.Send(WM_VORN_SUBSCRIBE, W(&leaver));
    rig.Send(WM_VORN_SUBSCRIBE, W(&after));
    // The handler sends back into the router, so the list changes in the middle of the relay of
    // the first position.
    leaver.onMessage = [&](UINT msg, WPARAM, LPARAM) {
        if (msg == WM_VORN_PLAYBACKPOSITION) {
            EXPECT_EQ(rig.Send(WM_VORN_UNSUBSCRIBE, W(&leaver)), 1);
        }
    };
    // The first position reaches all three windows, with leaver removing itself on the way; the
    // second reaches the two that remain. That gives counts of 1, 2 and 2.
    rig.Send(WM_VORN_PLAYBACKPOSITION, 1);
    rig.Send(WM_VORN_PLAYBACKPOSITION, 2);
    EXPECT_EQ(leaver.Count(WM_VORN_PLAYBACKPOSITION), 1);
    EXPECT_EQ(after.Count(WM_VORN_PLAYBACKPOSITION), 2);
    EXPECT_EQ(rig.sub.Count(WM_VORN_PLAYBACKPOSITION), 2);
}

// Messages sent from another thread get their results there, while the subscribers are called on
// the thread that runs the test.
TEST(Router, RelaysFromAWorkerThreadReachSubscribersOnTheInterfaceThread)
{
    RouterRig rig;
    CRecorderWnd late;
    // Atomic because this thread polls it while the producer runs. The two results can be plain
    // variables, as they are read only after join.
    std::atomic<int> done{0};
    LRESULT navResult = 0, subscribeResult = 0;
    int record = 0;
    std::thread producer([&] {
        navResult = rig.frame.SendMessage(WM_VORN_NAVRECORD, W(&record));
        // Placed between the two records on purpose: late must miss the first and get the second.
        subscribeResult = rig.frame.SendMessage(WM_VORN_SUBSCRIBE, W(&late));
        rig.frame.SendMessage(WM_VORN_NAVRECORD, W(&record));
        done = 1;
    });
    // The wait has to come before join. Subscribers are called on this thread, which can happen
    // only while it waits here; blocked in join it could not serve the producer's messages.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return done == 1; }));
    producer.join();
    EXPECT_EQ(navResult, 1);
    EXPECT_EQ(subscribeResult, 1);
    auto got = rig.sub.Messages();
    // Two records and nothing else: the subscribe request sent between them is answered without
    // being relayed.
    ASSERT_EQ(got.size(), 2u);
    for (const auto& m : got) {
        EXPECT_EQ(m.msg, WM_VORN_NAVRECORD);
        EXPECT_EQ(m.w, W(&record));
        // The recorded thread is that of the delivery, not that of the sender.
        EXPECT_EQ(m.thread, std::this_thread::get_id());
    }
    ASSERT_EQ(late.Messages().size(), 1u);
    EXPECT_EQ(late.Messages()[0].thread, std::this_thread::get_id());
}

// One setter and getter pair: the change reaches the master copy (the getter's object), the
// registry file and, relayed, the subscribers.
template <UINT Getter, class Group = std::remove_pointer_t<typename TMessageArgs<Getter>::R>>
void RoundTrip(RouterRig& rig, UINT setter, void (*change)(std::type_identity_t<Group>&),
               bool (*changed)(const std::type_identity_t<Group>&), const char* key, const char* name,
               const char* fileText, LRESULT expect = 1)
{
    // Group is derived from the getter's result type, so a call names only the getter. The
    // function pointer parameters are wrapped in type_identity_t, which keeps them out of
    // deduction and lets lambdas without captures convert to them. A failed ASSERT leaves only
    // this function, and the caller goes on with the next group; the trace tells which value
    // failed.
    SCOPED_TRACE(name);
    Group* master = MsgResult<Getter>(rig.Send(Getter));
    ASSERT_NE(master, nullptr);
    // The change is made on a separate object, so the master can take it over only through the
    // setter.
    Group copy = *master;
    change(copy);
    // Preconditions: if the master or the file already held the new value, the checks after the
    // setter would pass without the setter doing anything.
    ASSERT_FALSE(changed(*master));
    ASSERT_NE(RegistryFileValue(key, name), fileText);
    // Drops what earlier round trips left, so that exactly one message is expected at the end. The
    // getter calls do not add to it.
    rig.sub.Clear();
    EXPECT_EQ(rig.Send(setter, W(&copy)), expect);
    // The setter fills the existing master and does not replace it, so an address obtained from
    // the getter earlier still leads to the current values.
    EXPECT_EQ(MsgResult<Getter>(rig.Send(Getter)), master);
    EXPECT_TRUE(changed(*master));
    EXPECT_EQ(RegistryFileValue(key, name), fileText);
    auto got = rig.sub.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, setter);
    // Subscribers get the sender's pointer as it was sent, not the address of the master.
    EXPECT_EQ(got[0].w, W(&copy));
}

// Takes the groups through RoundTrip one after the other on a single rig, then loads two of them
// from the file. A new settings group needs its key or value names in the deletions as well, or a
// value left by an earlier run can trip RoundTrip's preconditions.
TEST(Router, EverySettingsGroupRoundTripsToTheRegistryFile)
{
    // Each value starts at its default, whatever an earlier test stored.
    for (const char* key : {"Sonar Settings", "Image Adjustment Settings", "SlaveView", "Palette Settings",
                            "Zoom Settings", "Waterfall Feature Settings", "Plotter Settings", "Application Settings",
                            "Magnetometer Settings", "DataOutput"})
        platform::Registry::DeleteKey(key);
    // These values are deleted by name, one at a time, where the groups above are deleted as whole
    // keys.
    for (const char* name : {"Across Track Resolution", "Depth Units", "Start Minutes"})
        platform::Registry::DeleteValue("", name);
    // Built only after the deletions, so the router does not start from values an earlier test
    // stored.
    RouterRig rig;
    // Floating point values are stored as text with six decimals. 12.5 and 7.25 have exact binary
    // forms and survive that text unchanged, which is why the checks can use == on them.
    RoundTrip<WM_VORN_GETSONARSETTINGS>(
        rig, WM_VORN_SETSONARSETTINGS, [](CSonarSettings& g) { g.Range = 12.5; },
        [](const CSonarSettings& g) { return g.Range == 12.5; }, "Sonar Settings", "Range", "sz:12.500000");
    // A second message that ends in the same master and the same key. It changes another field, so
    // the reload at the end can show that Range was kept.
    RoundTrip<WM_VORN_GETSONARSETTINGS>(
        rig, WM_VORN_SONARSETTINGSCHANGED, [](CSonarSettings& g) { g.PingRate = 7.25; },
        [](const CSonarSettings& g) { return g.PingRate == 7.25; }, "Sonar Settings", "Ping Rate", "sz:7.250000");
    // Integers are stored as eight hexadecimal digits: 2048 is 0x800, hence 00000800.
    RoundTrip<WM_VORN_GETSONARRESOLUTIONSETTINGS>(
        rig, WM_VORN_SETSONARRESOLUTIONSETTINGS,
        [](CSonarResolutionSettings& g) { g.AcrossTrackResolution = 2048; },
        [](const CSonarResolutionSettings& g) { return g.AcrossTrackResolution == 2048; }, "",
        "Across Track Resolution", "dword:00000800");
    RoundTrip<WM_VORN_GETIMAGEADJUSTMENTSETTINGS>(
        rig, WM_VORN_SETIMAGEADJUSTMENTSETTINGS,
        [](CImageAdjustmentSettings& g) { g.ViewRawData = true; },
        [](const CImageAdjustmentSettings& g) { return g.ViewRawData; }, "Image Adjustment Settings",
        "View Raw Data", "dword:00000001");
    // The messages ending in 2 have a master of their own and store below SlaveView, apart from
    // the first group of the same class.
    RoundTrip<WM_VORN_GETIMAGEADJUSTMENTSETTINGS2>(
        rig, WM_VORN_SETIMAGEADJUSTMENTSETTINGS2,
        [](CImageAdjustmentSettings& g) { g.SubSampleType = 1; },
        [](const CImageAdjustmentSettings& g) { return g.SubSampleType == 1; },
        "SlaveView\\Image Adjustment Settings", "Sub Sample Type", "dword:00000001");
    RoundTrip<WM_VORN_GETPALETTESETTINGS>(
        rig, WM_VORN_SETPALETTESETTINGS, [](CPaletteSettings& g) { g.PaletteIndex = 5; },
        [](const CPaletteSettings& g) { return g.PaletteIndex == 5; }, "Palette Settings", "Palette Index",
        "dword:00000005");
    // Takes 6 where the first palette group took 5, so a mix-up of the two masters or keys would
    // show. The zoom and waterfall pairs also use different numbers.
    RoundTrip<WM_VORN_GETPALETTESETTINGS2>(
        rig, WM_VORN_SETPALETTESETTINGS2, [](CPaletteSettings& g) { g.PaletteIndex = 6; },
        [](const CPaletteSettings& g) { return g.PaletteIndex == 6; }, "SlaveView\\Palette Settings",
        "Palette Index", "dword:00000006");
    RoundTrip<WM_VORN_GETZOOMSETTINGS>(
        rig, WM_VORN_SETZOOMSETTINGS, [](CZoomSettings& g) { g.ZoomSize = 420; },
        [](const CZoomSettings& g) { return g.ZoomSize == 420; }, "Zoom Settings", "Zoom Size", "dword:000001a4");
    // The expected value differs from the one sent: 9999 comes out as 500, which is 0x1f4, in the
    // master and in the file alike. The limit therefore takes effect before the group is saved.
    RoundTrip<WM_VORN_GETZOOMSETTINGS2>(
        rig, WM_VORN_SETZOOMSETTINGS2, [](CZoomSettings& g) { g.ZoomSize = 9999; },
        [](const CZoomSettings& g) { return g.ZoomSize == 500; },  // the zoom copy validates
        "SlaveView\\Zoom Settings", "Zoom Size", "dword:000001f4");
    RoundTrip<WM_VORN_GETWATERFALLFEATURESETTINGS>(
        rig, WM_VORN_SETWATERFALLFEATURESETTINGS,
        [](CWaterfallFeatureSettings& g) { g.ViewChannels = 9; },
        [](const CWaterfallFeatureSettings& g) { return g.ViewChannels == 9; }, "Waterfall Feature Settings",
        "View Channels", "dword:00000009");
    RoundTrip<WM_VORN_GETWATERFALLFEATURESETTINGS2>(
        rig, WM_VORN_SETWATERFALLFEATURESETTINGS2,
        [](CWaterfallFeatureSettings& g) { g.ViewChannels = 8; },
        [](const CWaterfallFeatureSettings& g) { return g.ViewChannels == 8; },
        "SlaveView\\Waterfall Feature Settings", "View Channels", "dword:00000008");
    // The expected text is all zeros, so this works only because RoundTrip first makes sure that
    // the default is another unit and that the file does not hold this text yet.
    RoundTrip<WM_VORN_GETUNITSETTINGS>(
        rig, WM_VORN_SETUNITSETTINGS, [](CUnitSettings& g) { g.SetDepthDisplayUnit(UNIT_METERS); },
        [](const CUnitSettings& g) { return g.GetDepthDisplayUnit() == UNIT_METERS; }, "", "Depth Units",
        "dword:00000000");
    RoundTrip<WM_VORN_GETPLOTTERSETTINGS>(
        rig, WM_VORN_SETPLOTTERSETTINGS, [](CPlotterSettings& g) { g.CoverageHistory = 1234; },
        [](const CPlotterSettings& g) { return g.CoverageHistory == 1234; }, "Plotter Settings",
        "Coverage History", "dword:000004d2");
    RoundTrip<WM_VORN_GETAPPLICATIONSETTINGS>(
        rig, WM_VORN_SETAPPLICATIONSETTINGS,
        [](CApplicationSettings& g) { g.LargeToolbarButtons = true; },
        [](const CApplicationSettings& g) { return g.LargeToolbarButtons; }, "Application Settings",
        "Large Toolbar Buttons", "dword:00000001");
    RoundTrip<WM_VORN_GETMAGNETOMETERSETTINGS>(
        rig, WM_VORN_SETMAGNETOMETERSETTINGS,
        [](CMagnetometerSettings& g) { g.PortName = "/dev/ttyUSB3"; },
        [](const CMagnetometerSettings& g) { return g.PortName == "/dev/ttyUSB3"; }, "Magnetometer Settings",
        "PortName", "sz:/dev/ttyUSB3");
    // The data output setter reconnects and keeps the result 0.
    RoundTrip<WM_VORN_GETDATAOUTPUTSETTINGS>(
        rig, WM_VORN_SETDATAOUTPUTSETTINGS,
        [](CDataOutputSettings& g) { g.DestPort = 5000; }, [](const CDataOutputSettings& g) { return g.DestPort == 5000; },
        "DataOutput", "Dest Port", "dword:00001388", 0);
    RoundTrip<WM_VORN_GETCLIPSETTINGS>(
        rig, WM_VORN_SETCLIPSETTINGS, [](CClipSettings& g) { g.StartMinutes = 12; },
        [](const CClipSettings& g) { return g.StartMinutes == 12; }, "", "Start Minutes", "dword:0000000c");

    // What the file holds loads back into fresh objects.
    CSonarSettingsReg sonar;
    // The path has to be set before Load, and it ends in the same key name the round trips above
    // wrote to.
    sonar.SetRegistryPath("Software\\VORN\\Ondrell Survey\\Sonar Settings\\");
    sonar.Load();
    // Both fields are present although separate messages wrote them, so saving the second did not
    // undo the first.
    EXPECT_EQ(sonar.Range, 12.5);
    EXPECT_EQ(sonar.PingRate, 7.25);
    CUnitSettingsReg units;
    units.Load();
    EXPECT_EQ(units.GetDepthDisplayUnit(), UNIT_METERS);
}

// A refused setter answers 0 and leaves both master and file alone, yet the message is still
// relayed.
TEST(Router, SetterThatCopiesNothingSavesNothing)
{
    RouterRig rig;
    // Deleted after the rig is built, so a value found under this key at the end could only come
    // from one of the refused setters.
    platform::Registry::DeleteKey("Plotter Settings");
    auto* master = MsgResult<WM_VORN_GETPLOTTERSETTINGS>(rig.Send(WM_VORN_GETPLOTTERSETTINGS));
    const int before = master->CoverageHistory;
    EXPECT_EQ(rig.Send(WM_VORN_SETPLOTTERSETTINGS, 0), 0);
    // A group of another class is refused as well.
    CUnitSettings other;
    // The message carries only an address, so the class has to be recognized from the object
    // behind it. Without that check the fields of one class would be read as those of another.
    EXPECT_EQ(rig.Send(WM_VORN_SETPLOTTERSETTINGS, W(&other)), 0);
    EXPECT_EQ(master->CoverageHistory, before);
    EXPECT_EQ(RegistryFileValue("Plotter Settings", "Coverage History"), "");
    // One relay for each refusal: subscribers hear of the message whether or not it changed
    // anything.
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETPLOTTERSETTINGS), 2);
}

// Some setters do more than copy, save and relay: they update a second group, the active manager,
// the palette bar, the toolbar or the data output.
TEST(Router, SettingsSettersWithFrameActions)
{
    RouterRig rig;
    // Shared by both windows, because their separate message lists could not show which of them
    // was called first.
    std::vector<std::string> order;
    CRecorderWnd manager;
    manager.onMessage = [&](UINT msg, WPARAM, LPARAM) { order.push_back("manager " + std::to_string(msg)); };
    rig.sub.onMessage = [&](UINT msg, WPARAM, LPARAM) { order.push_back("subscriber " + std::to_string(msg)); };
    rig.router.SetActiveSonarManager(&manager);

    // 1836: the sample count follows; the active manager hears 1633 before the relay.
    CSonarResolutionSettings resolution;
    resolution.AcrossTrackResolution = 512;
    EXPECT_EQ(rig.Send(WM_VORN_SETSONARRESOLUTIONSETTINGS, W(&resolution)), 1);
    EXPECT_EQ(rig.router.SonarSettings().Samples, 512);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "manager 1633");
    EXPECT_EQ(order[1], "subscriber 1836");
    // The manager is handed the router's own sonar settings, not the resolution group that was
    // sent.
    EXPECT_EQ(manager.Messages()[0].w, W(rig.router.SonarSettings().GetSettings()));
    // The message to the manager goes to it alone; subscribers see only the resolution message.
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETSONARSETTINGS), 0);
    // A failed copy changes nothing and tells the manager nothing.
    rig.router.SonarSettings().Samples = 64;
    EXPECT_EQ(rig.Send(WM_VORN_SETSONARRESOLUTIONSETTINGS, 0), 0);
    EXPECT_EQ(rig.router.SonarSettings().Samples, 64);
    EXPECT_EQ(manager.Count(WM_VORN_SETSONARSETTINGS), 1);

    // 1825: the palette bar is handed the frame's own copy, which outlives the sender's.
    {
        // The sender's object is destroyed at the end of this block, before the palette bar's
        // pointer is followed below. Handing on the sender's address would leave that pointer
        // dangling.
        auto sender = std::make_unique<CPaletteSettings>();
        sender->PaletteIndex = 4;
        EXPECT_EQ(rig.Send(WM_VORN_SETPALETTESETTINGS, W(sender.get()), 1), 1);
    }
    EXPECT_EQ(rig.host.paletteW, W(rig.router.PaletteSettings(0).GetSettings()));
    EXPECT_EQ(reinterpret_cast<CPaletteSettings*>(rig.host.paletteW)->PaletteIndex, 4);
    // Removes the palette bar call made by the first setter, so the check below is about the
    // second view's message alone.
    rig.host.calls.clear();
    CPaletteSettings view2;
    rig.Send(WM_VORN_SETPALETTESETTINGS2, W(&view2));
    EXPECT_FALSE(rig.host.Called("PostToPaletteBar"));

    // 1883: the toolbar size follows the flag.
    CApplicationSettings app;
    app.LargeToolbarButtons = true;
    rig.Send(WM_VORN_SETAPPLICATIONSETTINGS, W(&app));
    EXPECT_TRUE(rig.host.large);

    // 1939: the survey data manager reconnects with the master copy.
    rig.router.SetSurveyDataManager(kSurveyDataManager);
    CDataOutputSettings output;
    output.DestIPAddr = "10.0.0.255";
    EXPECT_EQ(rig.Send(WM_VORN_SETDATAOUTPUTSETTINGS, W(&output)), 0);
    // The host gets the address of the router's own object, so it connects with what was copied
    // and not with the sender's local variable.
    EXPECT_EQ(rig.host.dataOutput, &rig.router.DataOutputSettings());
    EXPECT_EQ(rig.host.lastDm, kSurveyDataManager);
    EXPECT_EQ(rig.router.DataOutputSettings().DestIPAddr, "10.0.0.255");
}

// These two groups have setters that differ from the registry-backed ones, and each refused
// message is relayed as well.
TEST(Router, CapabilitiesAndGainRampsAreCopiedNotSaved)
{
    RouterRig rig;
    CSonarCaps caps;
    caps.SampleCounts = {256, 512, 1024};
    caps.MaxPingRate = 30;
    EXPECT_EQ(rig.Send(WM_VORN_SETSONARCAPS, W(&caps)), 1);
    // The sender's list now has four entries. The master must still show three, which a copy
    // sharing the list would not.
    caps.SampleCounts.push_back(2048);  // a deep copy: the sender's list is its own
    auto* master = MsgResult<WM_VORN_GETSONARCAPS>(rig.Send(WM_VORN_GETSONARCAPS));
    ASSERT_EQ(master, &rig.router.SonarCaps());
    EXPECT_EQ(master->SampleCounts, (std::vector<int>{256, 512, 1024}));
    // A null pointer is refused without resetting the master, so the 30 from the first call stays.
    EXPECT_EQ(rig.Send(WM_VORN_SETSONARCAPS, 0), 0);
    EXPECT_EQ(master->MaxPingRate, 30);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETSONARCAPS), 2);

    CGainRampSettings ramp;
    ramp.FirstBins.Count = 3;
    ramp.FirstBins.Values[0] = 0.75;
    ramp.Gain = 0.9;
    // This setter answers 0 for a valid group and for null alike, so only the master's contents
    // show whether anything was copied.
    EXPECT_EQ(rig.Send(WM_VORN_SETGAINRAMPSETTINGS, W(&ramp)), 0);
    EXPECT_EQ(rig.Send(WM_VORN_SETGAINRAMPSETTINGS, 0), 0);
    auto* ramps = MsgResult<WM_VORN_GETGAINRAMPSETTINGS>(rig.Send(WM_VORN_GETGAINRAMPSETTINGS));
    ASSERT_EQ(ramps, &rig.router.GainRampSettings());
    EXPECT_EQ(ramps->FirstBins.Count, 3);
    EXPECT_EQ(ramps->FirstBins.Values[0], 0.75);
    EXPECT_NE(ramps->Gain, 0.9);  // only the bins travel
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETGAINRAMPSETTINGS), 2);
}

// Attaching resets the main playback position. Clearing resets both views and the speed, and moves
// the frame back to the survey data manager.
TEST(Router, AttachingAndClearingTheDataManager)
{
    RouterRig rig;
    rig.router.SetSurveyDataManager(kSurveyDataManager);
    // Gives the attach something to reset: the index goes from 5 to -1.
    rig.router.SetPlaybackPosition(0, 5, nullptr);
    EXPECT_EQ(rig.Send(WM_VORN_SETDATAMANAGER, W(kDataManager)), 1);
    EXPECT_EQ(rig.router.GetDataManager(), kDataManager);
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKINDEX), -1);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETDATAMANAGER), 1);
    // The message answers with the survey data manager although another one is attached; the
    // attached one is available through GetDataManager().
    EXPECT_EQ(rig.Send(WM_VORN_GETDATAMANAGER), L(kSurveyDataManager));

    int element = 0;
    // Both views get a position and an element, and the speed goes to 30, so every reset checked
    // below starts from a value that is not the cleared one.
    rig.Send(WM_VORN_PLAYBACKPOSITION2, 9, L(&element));
    rig.router.SetPlaybackPosition(0, 3, reinterpret_cast<CSonarElement*>(&element));
    rig.Send(WM_VORN_SETPLAYBACKSPEED, 30);
    rig.sub.Clear();
    EXPECT_EQ(rig.Send(WM_VORN_CLEARDATAMANAGER), 1);
    // One request produces three messages: two SETDATAMANAGER announcements, then the request
    // itself. All carry 0, so no subscriber is handed the address of the manager that was closed.
    EXPECT_EQ(rig.sub.Numbers(),
              (std::vector<UINT>{WM_VORN_SETDATAMANAGER, WM_VORN_SETDATAMANAGER, WM_VORN_CLEARDATAMANAGER}));
    for (const auto& m : rig.sub.Messages())
        EXPECT_EQ(m.w, 0u);
    EXPECT_TRUE(rig.host.Called("CloseDataManager"));
    // The host ends on the survey data manager, with the elapsed time at 0 and the live state on.
    EXPECT_EQ(rig.host.lastDm, kSurveyDataManager);
    EXPECT_EQ(rig.host.elapsed, 0.0);
    EXPECT_TRUE(rig.host.live);
    EXPECT_EQ(rig.router.GetDataManager(), nullptr);
    EXPECT_EQ(rig.Send(WM_VORN_GETDATAMANAGER), L(kSurveyDataManager));
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKINDEX), -1);
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKELEMENT), 0);
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKINDEX2), -1);
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKELEMENT2), 0);
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKSPEED), 0);
}

// The recorder's survey gains files on the producers' threads: the frame lends copies of it,
// and none once it is closed.
TEST(Router, TheSurveyIsLentAsACopyAndNoneOnceClosed)
{
    testsupport::TempDir dir;
    // A real data manager, because the survey has to be created, copied and closed. It is declared
    // before the rig and so outlives the router that points to it.
    CDataManager dm;
    RouterRig rig;
    rig.router.SetSurveyDataManager(&dm);
    CSurvey copy;
    // The manager is attached but has no open survey yet, so there is nothing to copy and the
    // answer is 0.
    EXPECT_EQ(rig.Send(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&copy)), 0);

    CSurvey record;
    record.SetName("Bay");
    record.SetFolder(dir.path().string());
    record.SetDescription("first");
    ASSERT_TRUE(dm.NewSurvey(record));
    // An announcement lends nothing the router keeps.
    rig.Send(WM_VORN_SETSURVEY, 0);
    ASSERT_EQ(rig.Send(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&copy)), 1);
    EXPECT_TRUE(copy.IsOpen());
    EXPECT_EQ(copy.GetName(), "Bay");
    EXPECT_EQ(copy.GetFileCount(), 1);

    // Edits the borrowed copy, then fetches a second one. If the two shared anything with the
    // manager's survey, the new description and a file count of 2 would appear in it.
    copy.SetDescription("changed");
    copy.AddFile("OTHER.sds");
    CSurvey again;
    ASSERT_EQ(rig.Send(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&again)), 1);
    EXPECT_EQ(again.GetDescription(), "first");
    EXPECT_EQ(again.GetFileCount(), 1);
    // Without an object to copy into the request answers 0, even though a survey is open.
    EXPECT_EQ(rig.Send(WM_VORN_GETSURVEY), 0);

    dm.Close();
    CSurvey closed;
    EXPECT_EQ(rig.Send(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&closed)), 0);
    EXPECT_FALSE(closed.IsOpen());
    // Takes the local manager out of the router before the test's objects are destroyed.
    rig.router.SetSurveyDataManager(nullptr);
}

// Additions, replacements and deletions go to the store through the host, and those that succeed
// are announced to subscribers by a separate CHANGED message.
TEST(Router, MarkersAndLaybackEventsWithADataManager)
{
    RouterRig rig;
    rig.Send(WM_VORN_SETDATAMANAGER, W(kDataManager));
    rig.sub.Clear();
    // Collects the parameters of one message number in order of arrival. In the CHANGED notices w
    // is the index and l the kind of change: 1 added, 2 deleted, 3 replaced.
    auto notices = [&](UINT msg) {
        std::vector<std::pair<WPARAM, LPARAM>> n;
        for (const auto& m : rig.sub.Messages())
            if (m.msg == msg)
                n.push_back({m.w, m.l});
        return n;
    };
    using Notices = std::vector<std::pair<WPARAM, LPARAM>>;

    rig.host.addIndex = 4;
    // The two additions differ. The marker message answers the new index, 4, and is relayed; the
    // layback message answers 0 and is not relayed, so its index is seen only in the notice.
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_ADD, W(kMarker)), 4);
    EXPECT_EQ(rig.sub.Count(WM_VORN_MARKEREVENT_ADD), 1);  // relayed too
    EXPECT_EQ(rig.Send(WM_VORN_LAYBACKEVENT_ADD, W(kEvent)), 0);
    EXPECT_EQ(rig.sub.Count(WM_VORN_LAYBACKEVENT_ADD), 0);
    // The notices arrive after the additions have returned, so the test waits for the one
    // belonging to the later addition before comparing.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rig.sub.Count(WM_VORN_LAYBACKEVENT_CHANGED) == 1; }));
    EXPECT_EQ(notices(WM_VORN_MARKEREVENT_CHANGED), (Notices{{4, 1}}));
    EXPECT_EQ(notices(WM_VORN_LAYBACKEVENT_CHANGED), (Notices{{4, 1}}));

    // Refused additions post nothing.
    rig.host.addIndex = -1;
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_ADD, W(kMarker)), -1);
    rig.Send(WM_VORN_LAYBACKEVENT_ADD, W(kEvent));
    // A null marker gets the same -1 as one the store refuses.
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_ADD, 0), -1);

    // Replacements and deletions are announced only when the store did them.
    rig.host.setOk = rig.host.deleteOk = false;
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_SET, 2, L(kMarker)), 0);
    EXPECT_EQ(rig.Send(WM_VORN_LAYBACKEVENT_SET, 2, L(kEvent)), 0);
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_DELETE, 2), 0);
    EXPECT_EQ(rig.Send(WM_VORN_LAYBACKEVENT_DELETE, 2), 0);
    // There is no event to wait for when nothing should arrive, so events are pumped for a fixed
    // time before the counts are compared.
    testsupport::PumpEvents(30);
    EXPECT_EQ(notices(WM_VORN_MARKEREVENT_CHANGED).size(), 1u);
    EXPECT_EQ(notices(WM_VORN_LAYBACKEVENT_CHANGED).size(), 1u);

    rig.host.setOk = rig.host.deleteOk = true;
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_SET, 2, L(kMarker)), 1);
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_DELETE, 3), 1);
    EXPECT_EQ(rig.Send(WM_VORN_LAYBACKEVENT_SET, 5, L(kEvent)), 1);
    EXPECT_EQ(rig.Send(WM_VORN_LAYBACKEVENT_DELETE, 6), 1);
    // Sent while the store would agree, so the 0 comes from the null pointer. The lists below have
    // no second entry for index 2 with kind 3.
    EXPECT_EQ(rig.Send(WM_VORN_MARKEREVENT_SET, 2, 0), 0);  // nothing to replace it with
    ASSERT_TRUE(testsupport::WaitUntil([&] { return notices(WM_VORN_LAYBACKEVENT_CHANGED).size() == 3; }));
    EXPECT_EQ(notices(WM_VORN_MARKEREVENT_CHANGED), (Notices{{4, 1}, {2, 3}, {3, 2}}));
    EXPECT_EQ(notices(WM_VORN_LAYBACKEVENT_CHANGED), (Notices{{4, 1}, {5, 3}, {6, 2}}));

    // Queries answer and stay with the frame.
    double at = 150.0, before = 10.0;
    // One row per question to the store. Most pair a request that succeeds with ones that fail on
    // an unknown index, a null target or a missing search value.
    struct Query { UINT msg; WPARAM w; LPARAM l; LRESULT result; };
    const Query queries[] = {
        {WM_VORN_MARKEREVENT_GET, 2, L(kMarker), 1},
        {WM_VORN_MARKEREVENT_GET, 3, L(kMarker), 0},
        {WM_VORN_MARKEREVENT_GET, 2, 0, 0},
        {WM_VORN_MARKEREVENT_NEXTID, 0, 0, 13},
        {WM_VORN_MARKEREVENT_COUNT, 0, 0, 12},
        {WM_VORN_LAYBACKEVENT_GET, 1, L(kEvent), 1},
        {WM_VORN_LAYBACKEVENT_GET, 0, L(kEvent), 0},
        {WM_VORN_LAYBACKEVENT_FIND, W(&at), L(kEvent), 1},
        {WM_VORN_LAYBACKEVENT_FIND, W(&before), L(kEvent), 0},
        {WM_VORN_LAYBACKEVENT_FIND, 0, L(kEvent), 0},
        {WM_VORN_LAYBACKEVENT_COUNT, 0, 0, 6},
        {WM_VORN_LAYBACKEVENT_INDEXCOUNT, 0, 0, 5},
    };
    // Starting from an empty record lets one check at the end cover all the queries: none of them
    // may be relayed.
    rig.sub.Clear();
    for (const auto& q : queries)
        EXPECT_EQ(rig.Send(q.msg, q.w, q.l), q.result) << q.msg;
    EXPECT_TRUE(rig.sub.Messages().empty());

    // Notices and the unused number pass through.
    rig.Send(WM_VORN_MARKEREVENT_CHANGED, 1, 3);
    rig.Send(1907);
    EXPECT_EQ(rig.sub.Count(WM_VORN_MARKEREVENT_CHANGED), 1);
    EXPECT_EQ(rig.sub.Count(1907), 1);
}

TEST(Router, WithoutADataManagerTheStoreIsNotAsked)
{
    RouterRig rig;
    const UINT messages[] = {WM_VORN_MARKEREVENT_ADD, WM_VORN_MARKEREVENT_SET, WM_VORN_MARKEREVENT_DELETE,
                             WM_VORN_LAYBACKEVENT_ADD, WM_VORN_LAYBACKEVENT_SET, WM_VORN_LAYBACKEVENT_DELETE,
                             WM_VORN_SAVESURVEY, WM_VORN_STARTDATAREADER};
    // The host is set to agree to everything, so each 0 below shows that the router stopped the
    // request itself for lack of a data manager.
    rig.host.addIndex = 1;
    rig.host.setOk = rig.host.deleteOk = true;
    for (UINT msg : messages) {
        // Both parameters hold a valid address, so no message can be turned down for a null
        // argument instead.
        EXPECT_EQ(rig.Send(msg, W(kMarker), L(kMarker)), 0) << msg;
        EXPECT_EQ(rig.sub.Count(msg), 1) << msg;
    }
    // This request reports failure with -1, unlike the ones in the list.
    EXPECT_EQ(rig.Send(WM_VORN_CAPTUREMARKERIMAGE, 3), -1);
    EXPECT_TRUE(rig.host.calls.empty());
    // A wrongly sent notice would arrive late, so it is given time to show up before the count.
    testsupport::PumpEvents(20);
    EXPECT_EQ(rig.sub.Count(WM_VORN_MARKEREVENT_CHANGED), 0);
}

TEST(Router, DataManagerRequests)
{
    RouterRig rig;
    rig.Send(WM_VORN_SETDATAMANAGER, W(kDataManager));
    BYTE buffer[64];
    // The sizes sit on either side of the limit for a record header: 15 bytes are refused and 16
    // are enough.
    TSDSDataRequest small{7, buffer, 15};
    TSDSDataRequest header{7, buffer, 16};
    TSDSDataRequest data{8, buffer, 64};
    EXPECT_EQ(rig.Send(WM_VORN_GETSDSRECORD, 0, L(&small)), 0);
    EXPECT_EQ(rig.Send(WM_VORN_GETSDSRECORD, 0, L(&header)), 1);
    EXPECT_EQ(rig.Send(WM_VORN_GETSDSRECORD, 0, 0), 0);
    EXPECT_EQ(rig.Send(WM_VORN_GETSDSDATA, 0, L(&data)), 1);
    EXPECT_EQ(rig.Send(WM_VORN_GETSDSDATA, 0, 0), 0);
    // The list is exact, so it also proves that the short buffer and the two null requests never
    // reached the host.
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"GetSDSHeader 7", "GetSDSData 8 64"}));
    EXPECT_EQ(rig.Send(WM_VORN_GETDATAFILE, 2), 1002);

    rig.host.calls.clear();
    EXPECT_EQ(rig.Send(WM_VORN_SAVESURVEY), 1);
    EXPECT_EQ(rig.Send(WM_VORN_STARTDATAREADER), 1);
    EXPECT_EQ(rig.Send(WM_VORN_CAPTUREMARKERIMAGE, 3), 3);
    EXPECT_EQ(rig.host.calls,
              (std::vector<std::string>{"SaveSurveyDocument", "StartReaderThread", "CaptureMarkerImage 3"}));
    // These requests act on the attached data manager.
    EXPECT_EQ(rig.host.lastDm, kDataManager);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SAVESURVEY), 1);
    EXPECT_EQ(rig.sub.Count(WM_VORN_STARTDATAREADER), 1);
    EXPECT_EQ(rig.sub.Count(WM_VORN_CAPTUREMARKERIMAGE), 1);
    // Actions are relayed after a data manager is attached, while record queries stay with the
    // frame.
    EXPECT_EQ(rig.sub.Count(WM_VORN_GETSDSRECORD), 0);
}

TEST(Router, SyncTimeSetsTheReferenceClockOnlyWithADataManager)
{
    RouterRig rig;
    CReferenceTime clock;
    // Gives the clock a known start. The router never sees this object, yet its message changes
    // the time read here, so the time is shared between CReferenceTime objects.
    clock.SyncToSystemTime();
    const std::uint64_t now = clock.GetTime();
    rig.Send(WM_VORN_SYNCTIME, 1000000000);
    // The subtraction is unsigned: a clock moved backwards wraps to a huge number and fails, as
    // does one moved far ahead.
    EXPECT_LT(clock.GetTime() - now, 5u);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SYNCTIME), 1);

    rig.Send(WM_VORN_SETDATAMANAGER, W(kDataManager));
    EXPECT_EQ(rig.Send(WM_VORN_SYNCTIME, 1000000000), 0);
    // The upper bound leaves 5 units for the time that passes between setting and reading.
    EXPECT_GE(clock.GetTime(), 1000000000u);
    EXPECT_LT(clock.GetTime(), 1000000005u);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SYNCTIME), 2);
    // Puts the shared clock back, so that later tests do not run on the time set here.
    clock.SyncToSystemTime();
}

TEST(Router, PlaybackSpeedPauseAndView2Position)
{
    RouterRig rig;
    struct Case { int speed; int expect; };
    // Speeds sent by message are limited to -50..50: 75 becomes 50 and -51 becomes -50. The
    // negative rows also show that the sign survives the trip through the unsigned WPARAM.
    const Case speeds[] = {{30, 30}, {-20, -20}, {75, 50}, {-51, -50}, {0, 0}};
    for (const auto& c : speeds) {
        rig.Send(WM_VORN_SETPLAYBACKSPEED, MsgW<WM_VORN_SETPLAYBACKSPEED>(c.speed));
        EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKSPEED), c.expect) << c.speed;
    }
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETPLAYBACKSPEED), 5);
    EXPECT_EQ(rig.sub.Count(WM_VORN_GETPLAYBACKSPEED), 0);
    rig.router.SetPlaybackSpeed(40);
    // The direct methods have a wider limit than the message: 40 + 90 = 130 is cut to 100.
    rig.router.AdjustPlaybackSpeed(90);
    EXPECT_EQ(rig.router.GetPlaybackSpeed(), 100);

    // The second parameter picks the view and the first says whether to pause, so with 1 and 1 the
    // main clock keeps running.
    rig.Send(WM_VORN_PAUSEPLAYBACK, 1, 1);  // view 2 pauses its own clock
    EXPECT_TRUE(rig.router.IsPlaybackRunning());
    rig.Send(WM_VORN_PAUSEPLAYBACK, 1, 0);
    EXPECT_FALSE(rig.router.IsPlaybackRunning());
    rig.Send(WM_VORN_PAUSEPLAYBACK, 0, 0);
    EXPECT_TRUE(rig.router.IsPlaybackRunning());
    EXPECT_EQ(rig.sub.Count(WM_VORN_PAUSEPLAYBACK), 3);

    int element = 0;
    EXPECT_EQ(rig.Send(WM_VORN_PLAYBACKPOSITION2, 42, L(&element)), 1);
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKINDEX2), 42);
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKELEMENT2), L(&element));
    // The position of view 2 is stored separately; the main view still has none.
    EXPECT_EQ(rig.Send(WM_VORN_GETPLAYBACKINDEX), -1);

    EXPECT_EQ(rig.Send(WM_VORN_WHEELSPEED, 240 << 16, 0), 1);
    // The host gets the parameter unchanged, 240 << 16 = 15728640, with no part of it extracted by
    // the router.
    EXPECT_TRUE(rig.host.Called("OnWheelSpeed " + std::to_string(240 << 16)));
    EXPECT_EQ(rig.sub.Count(WM_VORN_WHEELSPEED), 0);
}

TEST(Router, FrameActions)
{
    RouterRig rig;
    // Advanced mode: only 1 means on; applying relays it, so the router does not.
    struct Mode { WPARAM w; LRESULT on; };
    // Each value that should switch the mode off follows a 1, so both 2 and 0 have to turn it off
    // and cannot pass merely because it was off already.
    for (const Mode m : {Mode{1, 1}, Mode{2, 0}, Mode{1, 1}, Mode{0, 0}}) {
        EXPECT_EQ(rig.Send(WM_VORN_SETADVANCEDMODE, m.w), 1);
        EXPECT_EQ(rig.Send(WM_VORN_GETADVANCEDMODE), m.on);
    }
    EXPECT_EQ(std::count(rig.host.calls.begin(), rig.host.calls.end(), "ApplyAdvancedMode"), 4);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETADVANCEDMODE), 0);

    rig.host.calls.clear();
    rig.host.selectResult = 1;
    EXPECT_EQ(rig.Send(WM_VORN_SELECTSONARINTERFACE, 2, 1), 1);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SELECTSONARINTERFACE), 1);
    CSonarManagerSettings table;
    // A null table answers 0 without a call to the host, which is why SetSonarManagers appears
    // only once in the list below.
    EXPECT_EQ(rig.Send(WM_VORN_SETSONARMANAGERS, 0), 0);
    EXPECT_EQ(rig.Send(WM_VORN_SETSONARMANAGERS, W(&table)), 5);
    EXPECT_EQ(rig.sub.Count(WM_VORN_SETSONARMANAGERS), 0);
    EXPECT_EQ(rig.Send(WM_VORN_GETSONARMANAGERS), L(&rig.router.SonarManagers()));
    rig.Send(WM_VORN_JUMPTOMARKER, 6);
    rig.Send(WM_VORN_RESTART);
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"SelectSonarInterface 2 1", "SetSonarManagers",
                                                          "JumpToMarker 6", "RestartApplication"}));
    EXPECT_EQ(rig.sub.Count(WM_VORN_JUMPTOMARKER), 1);

    // 1895 goes to the main waterfall view when there is one, else it is relayed.
    EXPECT_EQ(rig.Send(WM_VORN_REFRESHELEMENTROWS, 3), 0);
    EXPECT_EQ(rig.sub.Count(WM_VORN_REFRESHELEMENTROWS), 1);
    rig.host.hasWaterfallView = true;
    rig.host.waterfallAnswer = 1;
    EXPECT_EQ(rig.Send(WM_VORN_REFRESHELEMENTROWS, 3), 1);
    EXPECT_EQ(rig.sub.Count(WM_VORN_REFRESHELEMENTROWS), 1);
}

TEST(Router, MemberGetters)
{
    RouterRig rig;
    int nmea = 0, mag = 0, alarms = 0;
    rig.router.SetNMEAManager(reinterpret_cast<CNMEAManager*>(&nmea));
    rig.router.SetAlarmsPage(reinterpret_cast<CAlarmsPage*>(&alarms));
    EXPECT_EQ(rig.Send(WM_VORN_GETNMEAMANAGER), L(&nmea));
    EXPECT_EQ(rig.Send(WM_VORN_GETALARMSPAGE), L(&alarms));
    // This getter answers the address of the router's pointer, not the pointer itself. A caller
    // may fetch it before a manager exists and read the manager through the same slot once it is
    // set.
    auto** magSlot = MsgResult<WM_VORN_GETMAGNETOMETERMANAGER>(rig.Send(WM_VORN_GETMAGNETOMETERMANAGER));
    ASSERT_NE(magSlot, nullptr);
    EXPECT_EQ(*magSlot, nullptr);  // the caller finds 0 until a manager exists
    rig.router.SetMagnetometerManager(reinterpret_cast<CMagInputManager*>(&mag));
    EXPECT_EQ(*magSlot, reinterpret_cast<CMagInputManager*>(&mag));
    EXPECT_EQ(*MsgResult<WM_VORN_GETFILEPREFIX>(rig.Send(WM_VORN_GETFILEPREFIX)), "FILE");
    EXPECT_EQ(*MsgResult<WM_VORN_GETFILENOTE>(rig.Send(WM_VORN_GETFILENOTE)), "");
    // Covers every getter above at once: their answers go to the caller alone.
    EXPECT_TRUE(rig.sub.Messages().empty());
}

} // namespace
