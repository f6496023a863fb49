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
#include <deque>
#include <memory>
#include <optional>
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

// The plan's cells of each row, added as the rows go out, so that the rows are made while a big
// plan is still being read: the export is given empty cells, and each row is held until the
// plan is read, then its empty cells are put right from the ping it was asked for.
class CPlanCells : public CPingColumns {
public:
    explicit CPlanCells(const CPingLinesAside& lines) : m_lines(lines), m_names(lines.Names()) {}
    std::vector<std::string> Names() const override { return m_names; }
    std::vector<std::string> Cells(double time, bool located, double lat, double lon) const override
    {
        m_asked.push_back({time, located, lat, lon});
        return std::vector<std::string>(m_names.size());
    }
    // The row's own cells in place of the empty ones it ends with; false for a row that does not
    // end so or was never asked for.
    bool PutRight(std::string* row)
    {
        const std::string empty(m_names.size(), ',');
        if (m_asked.empty() || row->size() < empty.size() || row->compare(row->size() - empty.size(), empty.size(), empty) != 0)
            return false;
        const Asked a = m_asked.front();
        m_asked.pop_front();
        row->resize(row->size() - empty.size());
        for (const std::string& cell : m_lines.Cells(a.time, a.located, a.lat, a.lon))
            *row += ',' + CPingsExport::Field(cell);
        return true;
    }

private:
    struct Asked {
        double time;
        bool located;
        double lat, lon;
    };
    const CPingLinesAside& m_lines;
    std::vector<std::string> m_names;
    mutable std::deque<Asked> m_asked;
};

// The rows on their way to the file, held while the plan is being read (up to kHeld bytes, then
// it is waited for) and given their plan's cells once it is; the header goes as it is.
class CPlacedRows : public std::streambuf {
public:
    CPlacedRows(std::streambuf& out, const CPingLinesAside& lines, CPlanCells& cells)
        : m_out(out), m_lines(lines), m_cells(cells)
    {
    }
    bool Fault() const { return m_fault; }

protected:
    int overflow(int c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_text.push_back(traits_type::to_char_type(c));
        return Pass(false) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        m_text.append(s, static_cast<std::size_t>(n));
        return Pass(false) ? n : 0;
    }
    int sync() override { return Pass(true) && m_out.pubsync() == 0 ? 0 : -1; }

private:
    static constexpr std::size_t kHeld = 8 << 20;

    // The whole rows held passed on when the plan is read, or when it must be waited for.
    bool Pass(bool wait)
    {
        if (!wait && (m_text.size() < kHeld && !m_lines.Ready()))
            return true;
        std::size_t begin = 0;
        // A row ends at a line's end outside quotes: a quoted cell may hold one.
        for (; m_scanned < m_text.size(); ++m_scanned) {
            const char c = m_text[m_scanned];
            if (c == '"')
                m_quoted = !m_quoted;
            if (c != '\n' || m_quoted || m_scanned == 0 || m_text[m_scanned - 1] != '\r')
                continue;
            std::string row = m_text.substr(begin, m_scanned - 1 - begin);
            if (m_header)
                m_header = false;
            else if (!m_cells.PutRight(&row))
                m_fault = true;
            row += "\r\n";
            if (m_out.sputn(row.data(), static_cast<std::streamsize>(row.size())) != static_cast<std::streamsize>(row.size()))
                return false;
            begin = m_scanned + 1;
        }
        m_text.erase(0, begin);
        m_scanned = m_text.size();
        return !m_fault;
    }

    std::streambuf& m_out;
    const CPingLinesAside& m_lines;
    CPlanCells& m_cells;
    std::string m_text;            // what is held: whole rows and the beginning of the next
    std::size_t m_scanned = 0;     // how far m_text is looked through for rows' ends
    bool m_quoted = false, m_header = true, m_fault = false;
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
    std::unique_ptr<CPlanCells> cells;
    if (lines)
        cells = std::make_unique<CPlanCells>(*lines);
    choice.columns = cells.get();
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
        std::optional<CPlacedRows> placed;
        std::streambuf* sink = &rows;
        if (cells)
            sink = &placed.emplace(rows, *lines, *cells);
        std::ostream out(sink);
        exportcli::Progress progress(invocation);
        bool written = CPingsExport::Write(dm, choice, out, &result,
                                           [&](int done, int total) { progress.Show(done, total); });
        written = out.flush() && written && !(placed && placed->Fault());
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
