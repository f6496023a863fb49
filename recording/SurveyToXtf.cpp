#include "recording/SurveyToXtf.h"

#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/DataFileName.h"

#include <algorithm>
#include <filesystem>

namespace {

const char* const kSuccessText = "Successfully generated the XTF files.  Do you want to open the XTF folder?";
const char* const kExtension = ".xtf";
const char* const kFailureText = "Failed to generate the XTF files.  Please check the survey files and try again.";

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names) {
        if (!out.empty())
            out += ", ";
        out += n;
    }
    return out;
}

} // namespace

CSurveyToXTF::CSurveyToXTF(CXTFSource& source, const CImageAdjustmentSettings& imageAdjustment,
                           const XTFConversionOptions& options)
    : m_source(source), m_writer(&source), m_options(options)
{
    m_writer.SetImageAdjustment(imageAdjustment);
    m_writer.SetOptions(options.processTvg, options.processLayback, options.includeCableOut);
    m_writer.SetAltitudeUsed(options.altitudeUsed, options.altitudeSource, options.trackParams);
}

std::string CSurveyToXTF::OutputName(const std::string& dataFileName, int part)
{
    return datafilename::ExportName(datafilename::ExportStem(dataFileName), part, kExtension);
}

std::string CSurveyToXTF::ResultMessage(const XTFConversionResult& r, unsigned* type)
{
    if (r.AllWritten()) {
        *type = platform::MB_YESNO | platform::MB_ICONEXCLAMATION;
        return kSuccessText;
    }
    if (!r.aborted && r.written > 0) {
        *type = platform::MB_YESNO | platform::MB_ICONEXCLAMATION;
        return platform::Format("%d of %d XTF files written.  Not written: %s.\n\nDo you want to open the XTF folder?",
                                r.written, r.attempted, JoinNames(r.failed).c_str());
    }
    *type = platform::MB_OK | platform::MB_ICONERROR;
    std::string text = kFailureText;
    if (r.aborted)
        text += platform::Format("\n\nThe survey could not be read to its end; %d of %d XTF files were written.",
                                 r.written, r.attempted);
    else if (r.attempted > 0)
        text += platform::Format("\n\n0 of %d XTF files written.  Not written: %s.", r.attempted,
                                 JoinNames(r.failed).c_str());
    return text;
}

bool CSurveyToXTF::FileOf(int i, int* file)
{
    if (i < 0 || i >= static_cast<int>(m_fileOf.size()))
        return false;
    if (m_fileOf[i] == -2) {
        CSonarElement e;
        if (!m_source.GetSonarElement(i, &e))
            return false;
        int first = -1;
        for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
            const int h = e.GetChannelHeaderIndex(slot);
            if (h >= 0 && (first < 0 || h < first))
                first = h;
        }
        int f = -1;
        if (first < 0 || !m_source.GetPacketFileIndex(first, &f))
            return false;
        m_fileOf[i] = f;
    }
    *file = m_fileOf[i];
    return true;
}

bool CSurveyToXTF::StatusOf(int i, int* status)
{
    CSonarElement e;
    if (!m_source.GetSonarElement(i, &e))
        return false;
    *status = e.pingStatus;
    return true;
}

bool CSurveyToXTF::WritePart(const std::string& folder, const std::string& name, int first, int last,
                             XTFConversionResult& result)
{
    const std::string path = (std::filesystem::path(folder) / name).string();
    ++result.attempted;
    if (m_writer.WriteFile(path.c_str(), first, last)) {
        ++result.written;
        result.outputs.push_back(name);
        return true;
    }
    result.failed.push_back(name);
    return false;
}

XTFConversionResult CSurveyToXTF::Convert(const std::string& folder, const std::vector<XTFConversionEntry>& entries,
                                          const Progress& progress)
{
    XTFConversionResult result;
    const int count = m_source.GetSonarElementCount();
    m_fileOf.assign(static_cast<std::size_t>(std::max(count, 0)), -2);
    if (progress)
        progress(0, count);

    datafilename::ExportRun run;
    int searchStart = 0;
    for (const auto& entry : entries) {
        const int f = entry.fileIndex;
        int j = -1;
        for (int k = searchStart; k < count; ++k) {
            int fk;
            if (!FileOf(k, &fk)) {
                result.aborted = true;
                return result;
            }
            if (fk == f) {
                j = k;
                break;
            }
        }
        if (j < 0)
            continue;

        const std::string stem = run.Take(entry.fileName);
        int start = j;
        int part = 0;
        while (start < count) {
            int fs;
            if (!FileOf(start, &fs)) {
                result.aborted = true;
                return result;
            }
            if (fs != f)
                break;
            int end = start;
            while (end + 1 < count) {
                int fn;
                if (!FileOf(end + 1, &fn)) {
                    result.aborted = true;
                    return result;
                }
                if (fn != f)
                    break;
                if (m_options.splitFiles) {
                    int status;
                    if (!StatusOf(end + 1, &status)) {
                        result.aborted = true;
                        return result;
                    }
                    if (status == PING_STATUS_GAP)
                        break;
                }
                ++end;
            }
            const std::string name =
                datafilename::ExportName(stem, m_options.splitFiles ? ++part : 0, kExtension);
            WritePart(folder, name, start, end, result);
            if (progress)
                progress(end, count);
            start = end + 1;
            if (!m_options.splitFiles)
                break;
        }
        searchStart = start;
    }
    return result;
}
