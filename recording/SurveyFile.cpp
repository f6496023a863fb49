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
    } else if (text == "none" || text.empty()) {
        m_status = STATUS_NONE;
    } else {
        // A word not known here ("Complete") never hides the file; it is written back as read.
        m_status = STATUS_COMPLETE;
        if (text != "complete")
            m_unknownStatusText = text;
    }
}

std::string CSurveyFile::GetDocumentStatusText() const
{
    return m_unknownStatusText.empty() ? GetStatusText() : m_unknownStatusText;
}
