#include "recording/SurveyFile.h"

std::string CSurveyFile::GetStatusText() const
{
    switch (m_status) {
    case STATUS_CURRENT: return "current";
    case STATUS_COMPLETE: return "complete";
    default: return "none";
    }
}

void CSurveyFile::SetStatusText(const std::string& text)
{
    if (text == "current")
        m_status = STATUS_CURRENT;
    else if (text == "complete")
        m_status = STATUS_COMPLETE;
    else
        m_status = STATUS_NONE;
}
