// `pings`: one CSV row per ping of the survey with the bottom tracker's picks and the altitude
// used (and, with --plan, the ping's survey line), written to the file PATH.
#include "AltitudeOptions.h"
#include "ExportCommon.h"

#include "data/PlausibleFixes.h"
#include "plan/PingLinesAside.h"
#include "platform/Format.h"
#include "recording/PingsExport.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtf.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <streambuf>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kFailed = "Failed to write the pings";

// The rows straight to the file, keeping the system's reason of a write that failed (a full
// disk, the file size limit), which a file stream drops.
class CFileRows : public std::streambuf {
public:
    explicit CFileRows(int fd) : m_fd(fd) { setp(m_buffer, m_buffer + sizeof m_buffer); }
    int Error() const { return m_error; }

protected:
    int overflow(int c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        for (const char* p = pbase(); p < pptr();) {
            const ssize_t n = ::write(m_fd, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = n < 0 ? errno : EIO;
                return -1;
            }
            p += n;
        }
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return 0;
    }

private:
    int m_fd;
    int m_error = 0;
    char m_buffer[1 << 16];
};

} // namespace

int RunPings(exportcli::Invocation& invocation)
{
    exportcli::Options options;
    const exportcli::AltitudeOptions altitude(options);
    const auto& planPath = options.Value("plan", "PLAN", "a plan file: each ping's line, along-track position and "
                                                         "cross-track error after the other columns");
    if (!invocation.Parse(options))
        return exportcli::kExitUsage;
    CAltitudeSourceSettings source;
    std::string why;
    if (!altitude.Read(&source, &why))
        return invocation.UsageError(why);
    // A big plan is read while the survey is: the pings wait for it only once they are placed.
    std::unique_ptr<CPingLinesAside> lines;
    if (planPath)
        lines = std::make_unique<CPingLinesAside>(*planPath);

    exportcli::OpenedSurvey survey;
    std::vector<XTFConversionEntry> files;
    if (!survey.OpenFiles(invocation, &files, &why))
        return invocation.Fail(why);
    CSurveyDataManager& dm = survey.DataManager();
    if (lines && !lines->TakeSurvey(dm, &why))
        invocation.Count("the survey's line events could not be read, the pings are placed by their positions: " + why);
    PingsExportOptions choice;
    choice.source = source.GetSource();
    choice.track = source.TrackParams();
    choice.columns = lines.get();
    choice.fileName = [&survey](const std::string& dataFile) { return survey.ShownName(dataFile); };
    if (!invocation.Files().empty())
        for (const XTFConversionEntry& f : files)
            choice.files.push_back(f.fileIndex);

    exportcli::Output output(invocation, &survey);
    const std::string path = invocation.Out();
    if (!output.MayWrite(path, &why))
        return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));
    std::string temporary;
    if (!output.Stage(path, &temporary, &why))
        return invocation.Fail(platform::Format("%s: \"%s\" could not be written: %s.", kFailed, path.c_str(), why.c_str()));
    PingsExportResult result;
    {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return invocation.Fail(
                platform::Format("%s: \"%s\" could not be written: %s.", kFailed, path.c_str(), std::strerror(errno)));
        CFileRows rows(fd);
        std::ostream out(&rows);
        exportcli::Progress progress(invocation);
        bool written = CPingsExport::Write(dm, choice, out, &result,
                                           [&](int done, int total) { progress.Show(done, total); });
        written = out.flush() && written;
        int error = rows.Error();
        if (::close(fd) != 0 && !error)
            error = errno;
        // A plan that could not be read fails the run; the rows written without it go.
        if (lines && !lines->Wait(&why))
            return invocation.Fail(platform::Format("%s: %s", kFailed, why.c_str()));
        if (!written || error)
            return invocation.Fail(platform::Format("%s: \"%s\" could not be written: %s.", kFailed, path.c_str(),
                                                    std::strerror(error ? error : EIO)));
    }
    if (!output.Commit(&why))
        return invocation.Fail(platform::Format("%s: %s.", kFailed, why.c_str()));
    if (result.withoutPosition > 0)
        invocation.Count(CountOf(result.withoutPosition, "ping", "pings") + " without a position");
    return exportcli::kExitWritten;
}
