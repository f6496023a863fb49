#pragma once
// The private window messages: one table of every number the program's windows, pages and
// managers exchange. Almost all are sent to the main frame, whose router answers getters,
// copies and saves settings, performs its own actions and relays the rest to its subscribers.
//
// Conventions:
// - A pointer carried by a sent message is borrowed for the duration of the handling; the
//   receiver copies what it keeps.
// - A pointer answered by a getter designates an object the frame owns; it stays valid while
//   the frame exists. Receivers never free it.
// - Posted messages carry only numbers, pointers to objects the frame owns, or a pointer to a
//   copy that goes with the message (CWnd::PostCopy) and is valid while it is handled.
// - Results are 1 or a pointer for success, 0 for "none" or failure, unless noted.
// - Once the frame begins to close it answers 0 to every message numbered WM_USER or above.
#include "platform/Types.h"
#include "platform/Wnd.h"

#include <vector>

// ---------------------------------------------------------------------------------------------
// Settings groups. Setter: wParam = the sender's group object, lParam = 0; the frame copies it
// into its master copy, saves the group when the copy succeeded (result 1) and relays it
// whether or not. Getter: wParam = lParam = 0; answers the master copy.
// ---------------------------------------------------------------------------------------------
constexpr UINT WM_VORN_SETSONARSETTINGS = 1633;            // CSonarSettings*; "Sonar Settings\"
constexpr UINT WM_VORN_GETSONARSETTINGS = 1634;            // -> CSonarSettings* (a manager asked directly answers its own)
constexpr UINT WM_VORN_SONARSETTINGSCHANGED = 1635;        // CSonarSettings* in force; handled exactly as 1633
constexpr UINT WM_VORN_SETSONARCAPS = 1654;                // CSonarCaps*; deep copy, not saved, result 1
constexpr UINT WM_VORN_GETSONARCAPS = 1655;                // -> CSonarCaps*
constexpr UINT WM_VORN_SETIMAGEADJUSTMENTSETTINGS = 1658;  // CImageAdjustmentSettings*, view 1; lParam 1 = repaint all
constexpr UINT WM_VORN_GETIMAGEADJUSTMENTSETTINGS = 1659;  // -> CImageAdjustmentSettings*, view 1
constexpr UINT WM_VORN_SETPALETTESETTINGS = 1825;          // CPaletteSettings*, view 1; also posted to the palette colour bar
constexpr UINT WM_VORN_GETPALETTESETTINGS = 1826;          // -> CPaletteSettings*, view 1
constexpr UINT WM_VORN_SETZOOMSETTINGS = 1828;             // CZoomSettings*, view 1
constexpr UINT WM_VORN_GETZOOMSETTINGS = 1829;             // -> CZoomSettings*, view 1
constexpr UINT WM_VORN_SETSONARRESOLUTIONSETTINGS = 1836;  // CSonarResolutionSettings*; also sets the sonar sample count
constexpr UINT WM_VORN_GETSONARRESOLUTIONSETTINGS = 1837;  // -> CSonarResolutionSettings*
constexpr UINT WM_VORN_SETUNITSETTINGS = 1856;             // CUnitSettings*
constexpr UINT WM_VORN_GETUNITSETTINGS = 1857;             // -> CUnitSettings*
constexpr UINT WM_VORN_SETPLOTTERSETTINGS = 1866;          // CPlotterSettings*
constexpr UINT WM_VORN_GETPLOTTERSETTINGS = 1867;          // -> CPlotterSettings*
constexpr UINT WM_VORN_SETWATERFALLFEATURESETTINGS = 1871; // CWaterfallFeatureSettings*, view 1
constexpr UINT WM_VORN_GETWATERFALLFEATURESETTINGS = 1872; // -> CWaterfallFeatureSettings*, view 1
constexpr UINT WM_VORN_GETAPPLICATIONSETTINGS = 1882;      // -> CApplicationSettings*
constexpr UINT WM_VORN_SETAPPLICATIONSETTINGS = 1883;      // CApplicationSettings*; large toolbar buttons applied
constexpr UINT WM_VORN_SETGAINRAMPSETTINGS = 1893;         // CGainRampSettings*; only the bins are copied; result 0
constexpr UINT WM_VORN_GETGAINRAMPSETTINGS = 1894;         // -> CGainRampSettings*
constexpr UINT WM_VORN_GETMAGNETOMETERSETTINGS = 1915;     // -> CMagnetometerSettings*
constexpr UINT WM_VORN_SETMAGNETOMETERSETTINGS = 1916;     // CMagnetometerSettings*
constexpr UINT WM_VORN_SETIMAGEADJUSTMENTSETTINGS2 = 1924; // view 2 of 1658
constexpr UINT WM_VORN_GETIMAGEADJUSTMENTSETTINGS2 = 1925; // view 2 of 1659
constexpr UINT WM_VORN_SETWATERFALLFEATURESETTINGS2 = 1926;// view 2 of 1871
constexpr UINT WM_VORN_GETWATERFALLFEATURESETTINGS2 = 1927;// view 2 of 1872
constexpr UINT WM_VORN_SETZOOMSETTINGS2 = 1928;            // view 2 of 1828
constexpr UINT WM_VORN_GETZOOMSETTINGS2 = 1929;            // view 2 of 1829
constexpr UINT WM_VORN_SETPALETTESETTINGS2 = 1930;         // view 2 of 1825
constexpr UINT WM_VORN_GETPALETTESETTINGS2 = 1931;         // view 2 of 1826
constexpr UINT WM_VORN_SETDATAOUTPUTSETTINGS = 1939;       // CDataOutputSettings*; reconnects the data output; result 0
constexpr UINT WM_VORN_GETDATAOUTPUTSETTINGS = 1940;       // -> CDataOutputSettings*
constexpr UINT WM_VORN_SETALARMSETTINGS = 1942;            // CAlarmsSettings*; only relayed
constexpr UINT WM_VORN_GETALARMSPAGE = 1943;               // -> CAlarmsPage* (it keeps the applied limits)
constexpr UINT WM_VORN_GETCLIPSETTINGS = 1945;             // -> CClipSettings*
constexpr UINT WM_VORN_SETCLIPSETTINGS = 1946;             // CClipSettings*
constexpr UINT WM_VORN_GETALTITUDESOURCESETTINGS = 1951;  // -> CAltitudeSourceSettings*
constexpr UINT WM_VORN_SETALTITUDESOURCESETTINGS = 1952;  // CAltitudeSourceSettings*; "Altitude Source\"
constexpr UINT WM_VORN_SETSURVEYLINESSETTINGS = 1846;     // CSurveyLinesSettings*; "Survey Lines\"
constexpr UINT WM_VORN_GETSURVEYLINESSETTINGS = 1847;     // -> CSurveyLinesSettings*

// ---------------------------------------------------------------------------------------------
// Queries and requests the frame answers and does not relay.
// ---------------------------------------------------------------------------------------------
constexpr UINT WM_VORN_GETADVANCEDMODE = 1631;      // -> 1 when advanced mode is on
constexpr UINT WM_VORN_GETSONARMANAGERS = 1647;     // -> CSonarManagerSettings* (the manager table)
constexpr UINT WM_VORN_SETSONARMANAGERS = 1648;     // CSonarManagerSettings*; starts the selection; -> start result
constexpr UINT WM_VORN_GETDATAMANAGER = 1649;       // -> the frame's survey data manager as CDataManager*
constexpr UINT WM_VORN_SHOWSETTINGSPAGE = 1827;     // wParam dialog id, lParam 1 = view 2; -> 1 when a page matched
constexpr UINT WM_VORN_GETNMEAMANAGER = 1841;       // -> CNMEAManager*, 0 when none
constexpr UINT WM_VORN_GETPLAYBACKINDEX = 1850;     // -> view 1's display position, -1 when none
constexpr UINT WM_VORN_GETPLAYBACKELEMENT = 1851;   // -> view 1's CSonarElement*, 0 when none
constexpr UINT WM_VORN_GETFILEPREFIX = 1852;        // -> std::string* of the frame, starts as "FILE"
constexpr UINT WM_VORN_GETFILENOTE = 1853;          // -> std::string* of the frame, starts empty
constexpr UINT WM_VORN_GETSURVEY = 1860;            // wParam CSurvey* to fill with a copy of the open survey; -> 1 filled, 0 none
constexpr UINT WM_VORN_SUBSCRIBE = 1864;            // wParam CWnd*; -> 1 added or present, 0 full or null
constexpr UINT WM_VORN_UNSUBSCRIBE = 1865;          // wParam CWnd*; -> 1 removed, 0 absent
constexpr UINT WM_VORN_GETPLAYBACKSPEED = 1875;     // -> view 1's playback speed (-50 .. +50)
constexpr UINT WM_VORN_GETDATAFILE = 1879;          // wParam data file number; -> its read handle, 0 without one
constexpr UINT WM_VORN_GETSDSRECORD = 1891;         // lParam TSDSDataRequest*; -> header read into the buffer
constexpr UINT WM_VORN_GETSDSDATA = 1892;           // lParam TSDSDataRequest*; -> payload read into the buffer
constexpr UINT WM_VORN_REFRESHELEMENTROWS = 1895;   // wParam element index; the main waterfall re-renders its rows
constexpr UINT WM_VORN_GETMAGNETOMETERMANAGER = 1917; // -> the address of the frame's CMagInputManager* member
constexpr UINT WM_VORN_GETPLAYBACKINDEX2 = 1934;    // -> view 2's display position
constexpr UINT WM_VORN_GETPLAYBACKELEMENT2 = 1935;  // -> view 2's CSonarElement*
constexpr UINT WM_VORN_WHEELSPEED = 1936;           // wheel wParam, lParam; view 1's speed follows the wheel; -> 1
constexpr UINT WM_VORN_GETSURVEYLINES = 1844;       // wParam TSurveyLines* to fill with a copy of the lines in force;
                                                    // -> 1 while a survey that keeps lines is open, 0 otherwise (the
                                                    // copy filled all the same: no lines)

// ---------------------------------------------------------------------------------------------
// Announcements, commands and notices: relayed to every subscriber after the frame's action.
// ---------------------------------------------------------------------------------------------
constexpr UINT WM_VORN_SYNCTIME = 1630;             // posted; wParam UTC seconds since 1970; sets the reference clock
constexpr UINT WM_VORN_SETADVANCEDMODE = 1632;      // wParam 1 = on, else off; applied and relayed once; -> 1
constexpr UINT WM_VORN_SETDATAMANAGER = 1638;       // wParam CDataManager* or 0; -> 1
constexpr UINT WM_VORN_CLEARDATAMANAGER = 1646;     // closes the survey data manager; relays 1638 (0) twice, then 1646; -> 1
constexpr UINT WM_VORN_SHOWSONARADVANCEDSETTINGS = 1715;
constexpr UINT WM_VORN_SELECTSONARINTERFACE = 1717; // wParam table index (99 none), lParam non-zero start / 0 stop; -> 1 on success
constexpr UINT WM_VORN_PLAYBACKPOSITION = 1839;     // wParam view 1's position, lParam its CSonarElement*
constexpr UINT WM_VORN_NAVRECORD = 1842;            // wParam CNavRecord*; posted (a copy) by the data manager; -> 1
constexpr UINT WM_VORN_SETSURVEY = 1861;            // wParam a copy of the survey opened (lent for the send), 0 when it closed; -> 1
constexpr UINT WM_VORN_JUMPTOTIME = 1863;           // wParam = lParam = double* time in seconds
constexpr UINT WM_VORN_JUMPTOMARKER = 1868;         // wParam marker index
constexpr UINT WM_VORN_MARKERSELECTED = 1869;       // wParam marker index
constexpr UINT WM_VORN_SONARINTERFACEMESSAGE = 1873;// wParam const char* text for the interface page
constexpr UINT WM_VORN_SETPLAYBACKSPEED = 1874;     // wParam elements per display tick, clamped to -50 .. +50
constexpr UINT WM_VORN_SAVESURVEY = 1876;           // posted; writes the survey document; -> 1
constexpr UINT WM_VORN_CAPTUREMARKERIMAGE = 1877;   // wParam marker index; -> the index, -1 when not captured
constexpr UINT WM_VORN_STARTDATAREADER = 1880;      // starts or wakes the data reader; -> 1
constexpr UINT WM_VORN_SETCURSORLOCATION = 1884;    // wParam CLocation* or 0, lParam 1 show / 0 clear
constexpr UINT WM_VORN_SAVEMARKERSNAPSHOT = 1888;   // wParam marker index; nothing sends it and the waterfall ignores it
constexpr UINT WM_VORN_WATERFALLDEPTHPICKED = 1896; // wParam the waterfall view's pick record
constexpr UINT WM_VORN_RESTART = 1913;              // posted; restarts the program
constexpr UINT WM_VORN_GETSELECTEDMARKERS = 1950;   // wParam TMarkerSelection* to fill; relayed: the marker window
                                                    // adds the ids of its selected rows
constexpr UINT WM_VORN_MARKCONTACT = 1780;          // wParam TContactMark*; relayed: Waterfall View 1 shows the
                                                    // contact's ping and marks it as the marker tool does
constexpr UINT WM_VORN_SETCONTACTOUTLINES = 1781;   // wParam TContactOutlines* (lent); relayed: the views draw them
constexpr UINT WM_VORN_SETCHANNELS = 1923;          // wParam view 1's channels: 1 port, 2 starboard, 3 both
constexpr UINT WM_VORN_PLAYBACKPOSITION2 = 1933;    // wParam view 2's position, lParam its element; stored; -> 1
constexpr UINT WM_VORN_PAUSEPLAYBACK = 1937;        // wParam 1 pause / else resume, lParam 0 view 1 / 1 view 2
constexpr UINT WM_VORN_CAPTUREPOSITION = 1938;      // wParam view 1's position, lParam its element
// The survey lines in force (TSurveyLines of plan/SurveyLines.h: the open survey's plan, its
// active line, the lines run, the allowed cross-track error). A change is sent as the whole new
// copy; the frame keeps it, the plan beside the survey, and relays its own copy with lParam 0,
// as it does when a survey opens (its lines read) or closes (none). The allowed error is the
// Survey Lines group's (1846, relayed as that group): a copy answers it, a change ignores it.
constexpr UINT WM_VORN_SETSURVEYLINES = 1845;       // wParam TSurveyLines* (lent), lParam std::string* for the
                                                    // reason of a refusal or 0; -> 1 kept and relayed, 0 refused
                                                    // (nothing kept, nothing written, not relayed)

// ---------------------------------------------------------------------------------------------
// Markers and layback events: acted on only while a data manager is attached, otherwise relayed
// and answered 0. Change notices carry lParam 1 added, 2 deleted, 3 changed.
// ---------------------------------------------------------------------------------------------
constexpr UINT WM_VORN_LAYBACKEVENT_ADD = 1897;        // wParam CLaybackEvent*; posts 1902 (index, 1)
constexpr UINT WM_VORN_LAYBACKEVENT_GET = 1898;        // wParam index, lParam CLaybackEvent* to fill; -> 1 filled
constexpr UINT WM_VORN_LAYBACKEVENT_FIND = 1899;       // wParam double* time, lParam CLaybackEvent* to fill; -> 1 found
constexpr UINT WM_VORN_LAYBACKEVENT_SET = 1900;        // wParam index, lParam CLaybackEvent*; posts 1902 (index, 3); -> 1
constexpr UINT WM_VORN_LAYBACKEVENT_DELETE = 1901;     // wParam index; posts 1902 (index, 2) when deleted; -> 1
constexpr UINT WM_VORN_LAYBACKEVENT_CHANGED = 1902;    // wParam index, lParam 1/2/3; relayed
constexpr UINT WM_VORN_LAYBACKEVENT_COUNT = 1903;      // -> number of layback event slots
constexpr UINT WM_VORN_LAYBACKEVENT_INDEXCOUNT = 1904; // -> entries of the time-ordered index
constexpr UINT WM_VORN_MARKEREVENT_ADD = 1905;         // wParam TMarker*; posts 1911 (index, 1); -> index or negative; relayed
constexpr UINT WM_VORN_MARKEREVENT_GET = 1906;         // wParam index, lParam TMarker* to fill; -> 1 filled
constexpr UINT WM_VORN_MARKEREVENT_NEXTID = 1908;      // -> the next marker id (advances it)
constexpr UINT WM_VORN_MARKEREVENT_SET = 1909;         // wParam index, lParam TMarker*; posts 1911 (index, 3); -> 1
constexpr UINT WM_VORN_MARKEREVENT_DELETE = 1910;      // wParam index; posts 1911 (index, 2) when deleted; -> 1
constexpr UINT WM_VORN_MARKEREVENT_CHANGED = 1911;     // wParam index, lParam 1/2/3; relayed
constexpr UINT WM_VORN_MARKEREVENT_COUNT = 1912;       // -> number of marker slots

// ---------------------------------------------------------------------------------------------
// Messages that do not pass through the main frame.
// ---------------------------------------------------------------------------------------------
constexpr UINT WM_VORN_ZELLSTATUS = 1718;         // posted by the towfish manager to its status dialog: wParam a
                                                  // copy of the 12 version bytes (PostCopy), lParam the sub-type
constexpr UINT WM_VORN_ZELLVERSION = 1719;        // posted by the towfish manager to its status dialog: wParam the
                                                  // firmware version major << 16 | minor << 8 | build (a byte
                                                  // each), lParam a fourth number
constexpr UINT WM_VORN_GETNMEASTATISTICS = 1840;  // answered by the NMEA manager itself
constexpr UINT WM_VORN_SETCHANNELS2 = 1932;       // the second waterfall frame to its views
constexpr UINT WM_VORN_SHOWAMODE2 = 1947;         // the frame to the second waterfall bar: 1 show, 0 hide
constexpr UINT WM_VORN_SHOWRANGERULER2 = 1948;    // the frame to the second waterfall bar: 1 show, 0 hide
constexpr UINT WM_VORN_HISTOGRAMCHANGED = 101014; // histogram control to the image adjustment window
constexpr UINT WM_ZELL_ZERO_READING = 0x8000 + 0x31; // the towfish manager to itself: wParam the bits of a
                                                    // pressure reading (float) to zero with

// The private range; the histogram notice and the towfish manager's notice to itself lie outside it
// on purpose.
constexpr UINT WM_VORN_FIRST = WM_USER + 606;
constexpr UINT WM_VORN_LAST = WM_USER + 928;
static_assert(WM_VORN_FIRST == 1630 && WM_VORN_LAST == 1952);

// The answer of 1950: the markers selected in the Event Window, filled in by whoever shows them.
struct TMarkerSelection {
    std::vector<int> ids;
};

// The request of 1780: a contact to be made a marker where it lies, and what came of it.
struct TContactMark {
    int ping = 0;                // the element it is placed at
    bool starboard = false;
    double slantRange = 0;       // m, of its centre
    int markerId = -1;           // the marker made; -1 none
    int x = -1, y = -1;          // where on the view it was marked
};

// The contacts the views outline (1781): those rejected are left out.
struct TContactOutline {
    int firstPing = 0, lastPing = 0;
    bool starboard = false;
    double nearSlant = 0, farSlant = 0;   // m, the echo's near edge and the shadow's far edge
    bool placed = false;
    double latitude = 0, longitude = 0;
    double size = 0;                      // m, the larger of its length and width
    bool accepted = false;
};
struct TContactOutlines {
    std::vector<TContactOutline> outlines;
};

// The request of 1891 and 1892: a packet of the header index read into the caller's buffer.
struct TSDSDataRequest {
    int position = 0;       // header-index position
    void* buffer = nullptr;
    int size = 0;           // bytes the buffer holds (at least 16 for the header)
};
