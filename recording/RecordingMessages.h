#pragma once
// The private messages the data manager sends or posts to the main window.
#include "platform/Types.h"

constexpr UINT WM_VORN_NAVRECORD = 1842;
constexpr UINT WM_VORN_SETSURVEY = 1861;
constexpr UINT WM_VORN_SAVESURVEY = 1876;
constexpr UINT WM_VORN_LAYBACKEVENT_CHANGED = 1902;
constexpr UINT WM_VORN_MARKEREVENT_CHANGED = 1911;
