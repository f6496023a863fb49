#pragma once
// The survey-level data manager: the main frame's own recorder, through which surveys are
// created, opened, continued and closed.
#include "recording/DataManager.h"

class CSurveyDataManager : public CDataManager {
public:
    CSurveyDataManager() = default;
};
