#include "plan/PingLines.h"

#include "plan/PlanFile.h"
#include "plan/SurveyLinesKeeper.h"
#include "recording/SurveyToXtf.h"
#include "platform/Format.h"

#include <filesystem>
#include <system_error>

bool CPingLines::ReadPlan(const std::string& path, std::string* why)
{
    CSurveyPlan plan;
    return ReadPlanFile(path, &plan, why) && SetPlan(plan, why);
}

bool CPingLines::SetPlan(const CSurveyPlan& plan, std::string* why)
{
    if (!m_guide.SetPlan(plan, why))
        return false;
    m_plan = plan;
    return true;
}

bool CPingLines::At(double lat, double lon, LinePosition* at, std::string* name) const
{
    if (!m_guide.NearestSpanning(lat, lon, at))
        return false;
    *name = m_plan.Lines()[static_cast<std::size_t>(at->line)].name;
    return true;
}

std::vector<std::string> CPingLines::Names() const
{
    return {"line", "along_m", "cross_track_m"};
}

std::vector<std::string> CPingLines::Cells(bool located, double lat, double lon) const
{
    LinePosition at;
    std::string name;
    if (!located || !At(lat, lon, &at, &name))
        return {"", "", ""};
    return {name, platform::Format("%.2f", at.along), platform::Format("%.2f", at.crossTrack)};
}

std::shared_ptr<CPingLines> CPingLines::KeptFor(const std::string& documentPath, std::string* why)
{
    const std::string path = CSurveyLinesKeeper::PlanPathFor(documentPath);
    std::error_code ec;
    auto lines = std::make_shared<CPingLines>();
    if (documentPath.empty() || !std::filesystem::exists(path, ec) || !lines->ReadPlan(path, why))
        return nullptr;
    return lines;
}

XTFLineName CPingLines::NamesFor(std::shared_ptr<const CPingLines> lines)
{
    return [lines = std::move(lines)](double lat, double lon) {
        LinePosition at;
        std::string name;
        return lines->At(lat, lon, &at, &name) ? name : std::string();
    };
}

void InstallKeptPlanLineNames()
{
    CSurveyToXTF::SetKeptLineNames([](const std::string& document) -> XTFLineName {
        std::string why;
        const auto lines = CPingLines::KeptFor(document, &why);
        return lines ? CPingLines::NamesFor(lines) : XTFLineName();
    });
}
