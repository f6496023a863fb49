/*
 * Tells whether a path is one of the recording's own files and words the refusal to replace it.
 * The source type decides who is asked, the playback path or a copy of the survey, and an empty
 * string means no objection.
 */
#include "recording/OwnFiles.h"

#include "platform/Format.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"

#include <filesystem>

std::string WhatOwnFile(CDataManager& dm, const std::string& path, bool open)
{
    namespace fs = std::filesystem;
    if (path.empty())
        return {};
    if (dm.GetSourceType() == SourceType::StreamFile) {
        std::error_code ec;
        const std::string played = dm.GetStreamFilePath();
        // Compares the files themselves, so another spelling of the path still matches; a path
        // that does not exist is no match.
        return !played.empty() && fs::equivalent(path, played, ec)
                   ? (open ? "the data file being played" : "the data file read")
                   : "";
    }
    CSurvey survey;
    if (dm.GetSourceType() != SourceType::Survey || !dm.CopySurvey(&survey))
        return {};
    return survey.WhatOwnFile(path, open);
}

std::string WhyOwnFileKept(CDataManager& dm, const std::string& path, const std::string& writer, bool open)
{
    const std::string what = WhatOwnFile(dm, path, open);
    return what.empty() ? what
                        : platform::Format("\"%s\" is %s: %s may not replace it", path.c_str(), what.c_str(),
                                           writer.c_str());
}
