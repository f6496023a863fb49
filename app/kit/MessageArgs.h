#pragma once
// The pointer arguments of the private messages, typed. Each row names the type a message
// carries in wParam, lParam or its result; both ends pack and unpack through the row, so a
// sender and a receiver cannot disagree on the type, and a message without a row cannot be
// packed at all:
//
//   frame->SendMessage(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(&m_copy));
//   const CUnitSettings* units = MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
//
// A pointer is packed as its own type and unpacked as that same type: converting to a base
// or to an interface happens on a typed pointer (an implicit or dynamic_cast), never on the
// number. A row may also name a number type (an index, a count, a time), which packs and
// unpacks as that number.
#include "app/kit/Messages.h"
#include "platform/Types.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

class CAlarmsPage;
class CApplicationSettings;
class CClipSettings;
class CDataManager;
class CDataOutputSettings;
class CAlarmsSettings;
class CGainRampSettings;
class CImageAdjustmentSettings;
class CLaybackEvent;
class CLocation;
class CMagInputManager;
class CMagnetometerSettings;
class CNMEAManager;
class CNavRecord;
class CPaletteSettings;
class CPlotterSettings;
class CAltitudeSourceSettings;
class CSonarCaps;
class CSonarElement;
class CSonarManagerSettings;
class CSonarResolutionSettings;
class CSonarSettings;
class CSurvey;
class CSurveyLinesSettings;
class CUnitSettings;
class CWaterfallFeatureSettings;
class CWnd;
class CZoomSettings;
struct TMarker;
struct TNMEAStatistics;
struct TMarkerSelection;
struct TContactMark;
struct TContactOutlines;
struct TSDSDataRequest;
struct TSurveyLines;
struct TWaterfallPick;

// No row: the message carries no pointer there.
struct TNoPointer;

template <UINT Msg>
struct TMessageArgs;

// The setter that pairs with a settings getter.
template <UINT Getter>
struct TSettingsSetter;

#define VORN_MESSAGE_ARGS(msg, WType, LType, RType) \
    template <>                                     \
    struct TMessageArgs<msg> {                      \
        using W = WType;                            \
        using L = LType;                            \
        using R = RType;                            \
    }

// A settings pair: the setter carries the group, the getter answers the frame's master copy.
#define VORN_SETTINGS_ARGS(setter, getter, Group)                   \
    VORN_MESSAGE_ARGS(setter, Group*, TNoPointer*, TNoPointer*);   \
    VORN_MESSAGE_ARGS(getter, TNoPointer*, TNoPointer*, Group*);   \
    template <>                                                     \
    struct TSettingsSetter<getter> {                                \
        static constexpr UINT value = setter;                       \
    }

VORN_SETTINGS_ARGS(WM_VORN_SETSONARSETTINGS, WM_VORN_GETSONARSETTINGS, CSonarSettings);
VORN_MESSAGE_ARGS(WM_VORN_SONARSETTINGSCHANGED, CSonarSettings*, TNoPointer*, TNoPointer*);
VORN_SETTINGS_ARGS(WM_VORN_SETSONARCAPS, WM_VORN_GETSONARCAPS, CSonarCaps);
VORN_SETTINGS_ARGS(WM_VORN_SETIMAGEADJUSTMENTSETTINGS, WM_VORN_GETIMAGEADJUSTMENTSETTINGS, CImageAdjustmentSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETIMAGEADJUSTMENTSETTINGS2, WM_VORN_GETIMAGEADJUSTMENTSETTINGS2, CImageAdjustmentSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETPALETTESETTINGS, WM_VORN_GETPALETTESETTINGS, CPaletteSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETPALETTESETTINGS2, WM_VORN_GETPALETTESETTINGS2, CPaletteSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETZOOMSETTINGS, WM_VORN_GETZOOMSETTINGS, CZoomSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETZOOMSETTINGS2, WM_VORN_GETZOOMSETTINGS2, CZoomSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETALTITUDESOURCESETTINGS, WM_VORN_GETALTITUDESOURCESETTINGS, CAltitudeSourceSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETSONARRESOLUTIONSETTINGS, WM_VORN_GETSONARRESOLUTIONSETTINGS, CSonarResolutionSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETUNITSETTINGS, WM_VORN_GETUNITSETTINGS, CUnitSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETPLOTTERSETTINGS, WM_VORN_GETPLOTTERSETTINGS, CPlotterSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS, CWaterfallFeatureSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETWATERFALLFEATURESETTINGS2, WM_VORN_GETWATERFALLFEATURESETTINGS2,
                   CWaterfallFeatureSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETAPPLICATIONSETTINGS, WM_VORN_GETAPPLICATIONSETTINGS, CApplicationSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETGAINRAMPSETTINGS, WM_VORN_GETGAINRAMPSETTINGS, CGainRampSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETMAGNETOMETERSETTINGS, WM_VORN_GETMAGNETOMETERSETTINGS, CMagnetometerSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETDATAOUTPUTSETTINGS, WM_VORN_GETDATAOUTPUTSETTINGS, CDataOutputSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETCLIPSETTINGS, WM_VORN_GETCLIPSETTINGS, CClipSettings);
VORN_SETTINGS_ARGS(WM_VORN_SETSURVEYLINESSETTINGS, WM_VORN_GETSURVEYLINESSETTINGS, CSurveyLinesSettings);
VORN_MESSAGE_ARGS(WM_VORN_SETALARMSETTINGS, CAlarmsSettings*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETALARMSPAGE, TNoPointer*, TNoPointer*, CAlarmsPage*);

VORN_MESSAGE_ARGS(WM_VORN_GETSONARMANAGERS, TNoPointer*, TNoPointer*, CSonarManagerSettings*);
VORN_MESSAGE_ARGS(WM_VORN_SETSONARMANAGERS, CSonarManagerSettings*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETDATAMANAGER, TNoPointer*, TNoPointer*, CDataManager*);
VORN_MESSAGE_ARGS(WM_VORN_GETNMEAMANAGER, TNoPointer*, TNoPointer*, CNMEAManager*);
VORN_MESSAGE_ARGS(WM_VORN_GETNMEASTATISTICS, TNoPointer*, TNoPointer*, TNMEAStatistics*);
VORN_MESSAGE_ARGS(WM_VORN_GETPLAYBACKELEMENT, TNoPointer*, TNoPointer*, CSonarElement*);
VORN_MESSAGE_ARGS(WM_VORN_GETPLAYBACKELEMENT2, TNoPointer*, TNoPointer*, CSonarElement*);
VORN_MESSAGE_ARGS(WM_VORN_GETFILEPREFIX, TNoPointer*, TNoPointer*, std::string*);
VORN_MESSAGE_ARGS(WM_VORN_GETFILENOTE, TNoPointer*, TNoPointer*, std::string*);
VORN_MESSAGE_ARGS(WM_VORN_GETSURVEY, CSurvey*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETSURVEYLINES, TSurveyLines*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SETSURVEYLINES, TSurveyLines*, std::string*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SUBSCRIBE, CWnd*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_UNSUBSCRIBE, CWnd*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETSDSRECORD, TNoPointer*, TSDSDataRequest*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETSDSDATA, TNoPointer*, TSDSDataRequest*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETMAGNETOMETERMANAGER, TNoPointer*, TNoPointer*, CMagInputManager**);
VORN_MESSAGE_ARGS(WM_VORN_GETDATAFILE, int, TNoPointer*, FILE*);

VORN_MESSAGE_ARGS(WM_VORN_SETDATAMANAGER, CDataManager*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_PLAYBACKPOSITION, int, CSonarElement*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_PLAYBACKPOSITION2, int, CSonarElement*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_CAPTUREPOSITION, int, CSonarElement*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_NAVRECORD, CNavRecord*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SETSURVEY, CSurvey*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_JUMPTOTIME, double*, double*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SONARINTERFACEMESSAGE, const char*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SETCURSORLOCATION, CLocation*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_WATERFALLDEPTHPICKED, TWaterfallPick*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SYNCTIME, DWORD, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SETPLAYBACKSPEED, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_JUMPTOMARKER, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_MARKERSELECTED, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_CAPTUREMARKERIMAGE, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_REFRESHELEMENTROWS, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SELECTSONARINTERFACE, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SETCHANNELS, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETPLAYBACKINDEX, TNoPointer*, TNoPointer*, int);

// Messages that do not pass through the main frame.
// The towfish status message's versions: four of three bytes each.
using TZellStatusBlock = std::array<BYTE, 12>;
VORN_MESSAGE_ARGS(WM_VORN_ZELLSTATUS, const TZellStatusBlock*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_ZELLVERSION, DWORD, int, TNoPointer*);
VORN_MESSAGE_ARGS(WM_ZELL_ZERO_READING, DWORD, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_SETMESSAGESTRING, TNoPointer*, const char*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SETCHANNELS2, int, TNoPointer*, TNoPointer*);

VORN_MESSAGE_ARGS(WM_VORN_LAYBACKEVENT_ADD, CLaybackEvent*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_LAYBACKEVENT_GET, int, CLaybackEvent*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_LAYBACKEVENT_FIND, double*, CLaybackEvent*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_LAYBACKEVENT_SET, int, CLaybackEvent*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_LAYBACKEVENT_DELETE, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_LAYBACKEVENT_CHANGED, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_LAYBACKEVENT_COUNT, TNoPointer*, TNoPointer*, int);
VORN_MESSAGE_ARGS(WM_VORN_MARKEREVENT_ADD, TMarker*, TNoPointer*, int);
VORN_MESSAGE_ARGS(WM_VORN_MARKEREVENT_NEXTID, TNoPointer*, TNoPointer*, int);
VORN_MESSAGE_ARGS(WM_VORN_MARKEREVENT_COUNT, TNoPointer*, TNoPointer*, int);
VORN_MESSAGE_ARGS(WM_VORN_MARKEREVENT_GET, int, TMarker*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_MARKEREVENT_SET, int, TMarker*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_MARKEREVENT_DELETE, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_MARKEREVENT_CHANGED, int, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_GETSELECTEDMARKERS, TMarkerSelection*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_MARKCONTACT, TContactMark*, TNoPointer*, TNoPointer*);
VORN_MESSAGE_ARGS(WM_VORN_SETCONTACTOUTLINES, TContactOutlines*, TNoPointer*, TNoPointer*);

// The system's own messages, as the program uses them.
VORN_MESSAGE_ARGS(WM_COMMAND, WORD, TNoPointer*, TNoPointer*);  // the command id; the notification code
                                                                // of the high word is dropped

#undef VORN_SETTINGS_ARGS
#undef VORN_MESSAGE_ARGS

// Two 16-bit words packed into a message argument, low word first (a mouse wheel's keys and
// delta, a point's x and y).
constexpr WPARAM MAKEWPARAM(int low, int high)
{
    return static_cast<WPARAM>(static_cast<WORD>(low)) | (static_cast<WPARAM>(static_cast<WORD>(high)) << 16);
}
constexpr LPARAM MAKELPARAM(int low, int high)
{
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(low)) |
                               (static_cast<DWORD>(static_cast<WORD>(high)) << 16));
}
// A wheel message's delta, the signed high word of its wParam.
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM wParam)
{
    return static_cast<std::int16_t>(static_cast<WORD>(wParam >> 16));
}

namespace vorn_messages {
template <class P>
constexpr bool kCarries = !std::is_same_v<P, TNoPointer*>;

template <class Number, class T>
Number Pack(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<Number>(value);
    else
        return static_cast<Number>(value);
}
template <class T, class Number>
T Unpack(Number value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(value));
    else
        return static_cast<T>(value);
}
} // namespace vorn_messages

// wParam of Msg: MsgW<Msg>(value) packs, MsgW<Msg>(wParam) unpacks. Only the message's own
// number type unpacks, so a number row packs any integer without ambiguity.
template <UINT Msg>
WPARAM MsgW(typename TMessageArgs<Msg>::W value)
    requires vorn_messages::kCarries<typename TMessageArgs<Msg>::W>
{
    return vorn_messages::Pack<WPARAM>(value);
}
template <UINT Msg, std::same_as<WPARAM> Number>
typename TMessageArgs<Msg>::W MsgW(Number wParam)
    requires vorn_messages::kCarries<typename TMessageArgs<Msg>::W>
{
    return vorn_messages::Unpack<typename TMessageArgs<Msg>::W>(wParam);
}

template <UINT Msg>
LPARAM MsgL(typename TMessageArgs<Msg>::L value)
    requires vorn_messages::kCarries<typename TMessageArgs<Msg>::L>
{
    return vorn_messages::Pack<LPARAM>(value);
}
template <UINT Msg, std::same_as<LPARAM> Number>
typename TMessageArgs<Msg>::L MsgL(Number lParam)
    requires vorn_messages::kCarries<typename TMessageArgs<Msg>::L>
{
    return vorn_messages::Unpack<typename TMessageArgs<Msg>::L>(lParam);
}

// What a getter answers.
template <UINT Msg>
LRESULT MsgResult(typename TMessageArgs<Msg>::R value)
    requires vorn_messages::kCarries<typename TMessageArgs<Msg>::R>
{
    return vorn_messages::Pack<LRESULT>(value);
}
template <UINT Msg, std::same_as<LRESULT> Number>
typename TMessageArgs<Msg>::R MsgResult(Number result)
    requires vorn_messages::kCarries<typename TMessageArgs<Msg>::R>
{
    return vorn_messages::Unpack<typename TMessageArgs<Msg>::R>(result);
}
