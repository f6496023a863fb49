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

        // The file's parts first: its exports are named by how many there are.
        std::vector<std::pair<int, int>> parts;
        bool aborted = false;
        int start = j;
        while (start < count && !aborted) {
            int fs;
            if (!FileOf(start, &fs)) {
                aborted = true;
                break;
            }
            if (fs != f)
                break;
            int end = start;
            while (end + 1 < count) {
                int fn;
                if (!FileOf(end + 1, &fn)) {
                    aborted = true;
                    break;
                }
                if (fn != f)
                    break;
                if (m_options.splitFiles) {
                    int status;
                    if (!StatusOf(end + 1, &status)) {
                        aborted = true;
                        break;
                    }
                    if (status == PING_STATUS_GAP)
                        break;
                }
                ++end;
            }
            // A part cut short by an abort is not written: the survey could not be read to its end.
            if (aborted)
                break;
            parts.emplace_back(start, end);
            start = end + 1;
            if (!m_options.splitFiles)
                break;
        }
        const int last = m_options.splitFiles ? static_cast<int>(parts.size()) : 0;
        const std::string stem = run.Take(entry.fileName, datafilename::ExportName(std::string(), last, kExtension));
        int part = 0;
        for (const auto& [first, end] : parts) {
            WritePart(folder, datafilename::ExportName(stem, m_options.splitFiles ? ++part : 0, kExtension), first,
                      end, result);
            if (progress)
                progress(end, count);
        }
        if (aborted) {
            result.aborted = true;
            return result;
        }
        searchStart = start;
    }
    return result;
}
