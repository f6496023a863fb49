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
    m_unknownStatusText.clear();
    if (text == "current") {
        m_status = STATUS_CURRENT;
    } else if (text == "complete") {
        m_status = STATUS_COMPLETE;
    } else {
        m_status = STATUS_NONE;
        if (text != "none")
            m_unknownStatusText = text;
    }
}

std::string CSurveyFile::GetDocumentStatusText() const
{
    return m_status == STATUS_NONE && !m_unknownStatusText.empty() ? m_unknownStatusText : GetStatusText();
}
