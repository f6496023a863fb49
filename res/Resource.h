#pragma once
// Resource ids of the main frame: menu, accelerator and toolbar commands, dialogs, docking
// bars, status-bar panes, bitmaps and the frame's timers. The numbers are the program's own
// and are kept as they are: stored bar layouts and other windows refer to them.
#include "platform/Types.h"

// The frame's resource: menu, accelerators, icon and title.
constexpr UINT IDR_MAINFRAME = 105;

// Dialogs.
constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDD_CONTROL_DLG = 110;
constexpr UINT IDD_STATUS_DLG = 111;
constexpr UINT IDD_SIGNAL_STATISTICS_DLG = 125;
constexpr UINT IDD_FILE_CONTROL_DLG = 162;
constexpr UINT IDD_EXT_STATUS_DLG = 200;
constexpr UINT IDD_ADVANCED_MODE_DLG = 202;
constexpr UINT IDD_ZELL_CONTROL_DLG = 226;
constexpr UINT IDD_HELM_DLG = 227;
constexpr UINT IDD_CONTACTS_DLG = 228;

// Settings pages (their dialog templates).
constexpr UINT IDD_SURVEY_SETTINGS_PAGE = 104;
constexpr UINT IDD_ALARMS_PAGE = 107;
constexpr UINT IDD_NMEA_PAGE = 124;
constexpr UINT IDD_SONAR_INTERFACE_PAGE = 127;
constexpr UINT IDD_UNITS_PAGE = 128;
constexpr UINT IDD_PLOTTER_PAGE = 129;
constexpr UINT IDD_IMAGE_ADJUSTMENT_PAGE = 139;
constexpr UINT IDD_APPLICATION_PAGE = 141;
constexpr UINT IDD_MARKER_LABELS_PAGE = 23355;
constexpr UINT IDD_MAG_INPUT_PAGE = 183;
constexpr UINT IDD_WATERFALL_SETTINGS_PAGE = 210;
constexpr UINT IDD_DATA_OUTPUT_PAGE = 212;
constexpr UINT IDD_ZOOM_PAGE = 23348;
constexpr UINT IDD_SONAR_RESOLUTION_PAGE = 23354;
constexpr UINT IDD_ALTITUDE_SOURCE_PAGE = 23364;

// Controls.
constexpr UINT IDC_ADVANCED_MODE_PASSWORD = 1731;
constexpr UINT IDC_ABOUT_VERSION = 1342;
constexpr UINT IDC_ABOUT_BUILD = 1443;
constexpr UINT IDC_ABOUT_NOTICE = 1438;
constexpr UINT IDC_ABOUT_PICTURE = 1437;
constexpr UINT IDC_ABOUT_LINK = 1311;

// Bitmaps.
constexpr UINT IDB_ABOUT = 117;
constexpr UINT IDB_SPLASH = 140;

// Bars: the View menu shows and hides each by its id.
constexpr UINT ID_VIEW_MENUBAR = 23357;
constexpr UINT IDR_WATERFALL_TOOLBAR = 115;
constexpr UINT AFX_IDW_STATUS_BAR = 59393;
constexpr UINT ID_VIEW_WATERFALL2 = 32898;
constexpr UINT ID_VIEW_PLOTTER = 23343;
constexpr UINT ID_VIEW_IMAGE_ADJUSTMENT = 32896;
constexpr UINT ID_VIEW_SONAR_CONTROL = 23345;
constexpr UINT ID_VIEW_FILE_CONTROL = 23351;
constexpr UINT ID_VIEW_STATUS_WINDOW = 23347;
constexpr UINT ID_VIEW_RANGE_BEARING = 32810;
constexpr UINT ID_VIEW_LAYBACK = 32888;
constexpr UINT ID_VIEW_EVENTS = 23361;
constexpr UINT ID_VIEW_SIGNAL_STATISTICS = 23359;
constexpr UINT ID_VIEW_HELM = 32952;
constexpr UINT ID_VIEW_CONTACTS = 32953;
// Rows of the main view.
constexpr UINT ID_VIEW_AMODE = 23358;
constexpr UINT ID_VIEW_RANGE_RULER = 32910;

// Status-bar panes after the message pane.
constexpr UINT ID_INDICATOR_PORT_FREQ = 32899;
constexpr UINT ID_INDICATOR_PORT_RANGE = 32901;
constexpr UINT ID_INDICATOR_STBD_FREQ = 32900;
constexpr UINT ID_INDICATOR_STBD_RANGE = 32902;
constexpr UINT ID_INDICATOR_SOG = 59147;
constexpr UINT ID_INDICATOR_ALT = 59156;
constexpr UINT ID_INDICATOR_GPS = 59144;
constexpr UINT ID_INDICATOR_SPEED = 59155;
constexpr UINT ID_INDICATOR_ODO = 59143;
constexpr UINT ID_INDICATOR_SONAR = 59149;

// File menu.
constexpr UINT ID_FILE_NEW = 57600;
constexpr UINT ID_FILE_OPEN = 57601;
constexpr UINT ID_FILE_CONTINUE_SURVEY = 32816;
constexpr UINT ID_FILE_CLOSE_SURVEY = 32830;
constexpr UINT ID_FILE_MRU_FILE1 = 57616;
constexpr UINT ID_FILE_MRU_LAST = 57631;
constexpr UINT ID_APP_EXIT = 57665;

// Tools menu.
constexpr UINT ID_TOOLS_SETTINGS = 32799;
constexpr UINT ID_TOOLS_START_NEW_FILE = 32859;
constexpr UINT ID_TOOLS_CHART_MANAGEMENT = 32833;
constexpr UINT ID_TOOLS_SURVEY_REPORT = 32834;
constexpr UINT ID_TOOLS_SURVEY_TO_XTF = 32835;
constexpr UINT ID_TOOLS_SURVEY_TO_GEOTIFF = 32950;
constexpr UINT ID_TOOLS_EXPORT_TARGETS = 32836;
constexpr UINT ID_TOOLS_SURVEY_LINES = 32951;
constexpr UINT ID_TOOLS_VIEW_LOG_FILES = 32897;
constexpr UINT ID_TOOLS_WATERFALL_CAPTURE = 32800;
constexpr UINT ID_TOOLS_PING_CAPTURE = 32801;
constexpr UINT ID_TOOLS_MAKE_CLIP = 32890;

// Help menu.
constexpr UINT ID_HELP_CONTENTS = 32826;
constexpr UINT ID_HELP = 57670;
constexpr UINT ID_APP_ABOUT = 57664;

// Waterfall toolbar.
constexpr UINT ID_PLAYBACK_HOME = 32787;
constexpr UINT ID_PLAYBACK_JUMP_TO = 32796;
constexpr UINT ID_PLAYBACK_FAST_FORWARD = 32786;
constexpr UINT ID_PLAYBACK_REVERSE = 32783;
constexpr UINT ID_PLAYBACK_STOP = 32850;
constexpr UINT ID_CHANNEL_PORT = 32804;
constexpr UINT ID_CHANNEL_STBD = 32809;
constexpr UINT ID_CHANNEL_BOTH = 32808;

// The frame's timers.
constexpr UINT_PTR ID_TIMER_WHEEL_RAMP = 250;
constexpr UINT_PTR ID_TIMER_STATUS_BAR = 1000;
constexpr UINT_PTR ID_TIMER_STARTUP = 1001;
constexpr UINT_PTR ID_TIMER_VIEW = 1002;
