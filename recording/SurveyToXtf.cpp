/*
 * Turns chosen data files of a recording into XTF files that appear in the folder together or not
 * at all. Walk cuts each entry's pings into named parts; Plan merely collects them, while Convert
 * has the writer put each into a temporary and lands them once the walk is over. Writer and walk
 * read elements through CHeardSource, which asks the progress callback and withholds elements
 * after a stop. A stop therefore comes back as a failed read, and Convert has to check for it
 * before it calls anything an error. The remaining functions keep the dialog's choices in the
 * registry, prepare the output folder and hold the hook that supplies line names.
 */
#include "recording/SurveyToXtf.h"

#include "app/kit/Utilities.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/NewFile.h"
#include "recording/DataFileName.h"
#include "recording/DataManager.h"
#include "recording/ExportLanding.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

const char* const kSuccessText = "Successfully generated the XTF files.  Do you want to open the XTF folder?";
const char* const kExtension = ".xtf";
// Where the dialog keeps the operator's choices.
const char* const kStoredKey = "SurveyToXTF";
// These value names are shared by StoredOptions and the Store functions; changing one loses the
// choice stored under the old name.
const char* const kProcessLayback = "Process Layback";
const char* const kIncludeCableOut = "Include Cable Out";
const char* const kSplitFiles = "Split Files";
const char* const kAltitudeUsed = "Altitude Used";
const char* const kFailureText = "Failed to generate the XTF files.  Please check the survey files and try again.";

} // namespace

// Passes everything on to the real source. Only GetSonarElement can refuse because of a stop;
// headers, data and packets are still forwarded afterwards.
class CSurveyToXTF::CHeardSource : public CXTFSource {
public:
    explicit CHeardSource(CXTFSource& source) : m_source(source) {}

    // Cleared stop and reach; progress null: never asked.
    void Listen(const Progress* progress)
    {
        // Only the address is kept, so the callback must outlive the listening; Convert ends it
        // with Listen(nullptr).
        m_progress = progress;
        m_stopped = false;
        m_reached = 0;
        m_count = m_source.GetSonarElementCount();
    }
    // Asks the progress once more (before landing); false once it has said stop.
    bool GoOn()
    {
        // The order of the tests matters: after one refusal the callback is not called again, and
        // an empty function, which is Convert's default, is never invoked and so never stops
        // anything.
        if (!m_stopped && m_progress && *m_progress && !(*m_progress)(m_reached, m_count))
            m_stopped = true;
        return !m_stopped;
    }
    bool Stopped() const { return m_stopped; }

    int GetSonarElementCount() override { return m_source.GetSonarElementCount(); }
    bool GetSonarElement(int index, CSonarElement* out) override
    {
        if (!GoOn())
            return false;
        m_asked = index;
        return m_source.GetSonarElement(index, out);
    }
    bool GetSDSHeader(int index, void* header) override { return m_source.GetSDSHeader(index, header); }
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity) override
    {
        return m_source.GetSDSData(index, buffer, size, capacity);
    }
    // Only the writing of a ping reads its packets: the ping asked last is the one reached.
    bool GetSDSPacket(int index, void* buffer, std::size_t capacity) override
    {
        // Looking ahead for the end of a part moves m_asked but not the position shown. With pings
        // 0 to 99 scanned and nothing written the progress still hears 0; once the packets of ping
        // 40 are read, the next element asked for reports 40. The maximum keeps the position from
        // falling back.
        m_reached = std::max(m_reached, m_asked);
        return m_source.GetSDSPacket(index, buffer, capacity);
    }
    double GetFirstSyncTime() override { return m_source.GetFirstSyncTime(); }
    bool GetPacketFileIndex(int headerIndex, int* fileIndex) override
    {
        return m_source.GetPacketFileIndex(headerIndex, fileIndex);
    }
    bool GetTowfishPositionAtTime(double time, CNavElement* towfish) override
    {
        return m_source.GetTowfishPositionAtTime(time, towfish);
    }
    bool GetLaybackEventAtTime(double time, CLaybackEvent* event) override
    {
        return m_source.GetLaybackEventAtTime(time, event);
    }
    bool GetXtfSourceHeader(int fileIndex, std::string* sonarName, std::string* note) override
    {
        return m_source.GetXtfSourceHeader(fileIndex, sonarName, note);
    }
    CAltitudeUsed GetAltitudeUsed(int index, AltitudeSource source, const CBottomTrackParams& params) override
    {
        return m_source.GetAltitudeUsed(index, source, params);
    }

private:
    CXTFSource& m_source;
    const Progress* m_progress = nullptr;
    bool m_stopped = false;
    int m_asked = 0;
    int m_reached = 0;
    int m_count = 0;
};

// The writer is given the address of m_heard, so m_heard must stay declared before m_writer in the
// class. Splitting is not the writer's concern: Walk takes it from m_options.
CSurveyToXTF::CSurveyToXTF(CXTFSource& source, const CImageAdjustmentSettings& imageAdjustment,
                           const XTFConversionOptions& options)
    : m_source(source), m_heard(std::make_unique<CHeardSource>(source)), m_writer(m_heard.get()), m_options(options)
{
    m_writer.SetImageAdjustment(imageAdjustment);
    m_writer.SetOptions(options.processTvg, options.processLayback, options.includeCableOut);
    m_writer.SetAltitudeUsed(options.altitudeUsed, options.altitudeSource, options.trackParams);
    m_writer.SetLineNames(options.lineName);
}

CSurveyToXTF::~CSurveyToXTF() = default;

std::string CSurveyToXTF::OutputName(const std::string& dataFileName, int part)
{
    return datafilename::ExportName(datafilename::ExportStem(dataFileName), part, kExtension);
}

// Tests success first, then a stop, then the failures. When no entry had any pings, nothing was
// attempted and no error is set, so the general failure text stands alone. The stored error
// carries no full stop, since the format adds it.
std::string CSurveyToXTF::ResultMessage(const XTFConversionResult& r, unsigned* type)
{
    if (r.AllWritten()) {
        *type = platform::MB_YESNO | platform::MB_ICONEXCLAMATION;
        return kSuccessText;
    }
    if (r.cancelled) {
        *type = platform::MB_OK | platform::MB_ICONINFORMATION;
        return kCancelled;
    }
    *type = platform::MB_OK | platform::MB_ICONERROR;
    std::string text = kFailureText;
    if (r.aborted)
        text += "\n\nThe survey could not be read to its end.  No XTF file was written.";
    else if (!r.error.empty())
        text += platform::Format("\n\n%s.  No XTF file was written; files of the same names are as they were.",
                                 r.error.c_str());
    return text;
}

bool CSurveyToXTF::FileOf(int i, int* file)
{
    if (i < 0 || i >= static_cast<int>(m_fileOf.size()))
        return false;
    // Remembers the answer, -1 included, because Walk asks about the same ping several times. A
    // failed read leaves the -2, so a later call tries again. Reading through m_heard lets a stop
    // end even a pure search.
    if (m_fileOf[i] == -2) {
        CSonarElement e;
        int f = -1;
        if (!m_heard->GetSonarElement(i, &e) || !m_source.GetPingFileIndex(e, &f))
            return false;
        m_fileOf[i] = f;
    }
    *file = m_fileOf[i];
    return true;
}

bool CSurveyToXTF::StatusOf(int i, int* status)
{
    CSonarElement e;
    if (!m_heard->GetSonarElement(i, &e))
        return false;
    *status = e.pingStatus;
    return true;
}

// The path may be a temporary, so the final name is passed separately for the header.
bool CSurveyToXTF::WritePart(const std::string& path, const XTFOutputPart& part)
{
    return m_writer.WriteFile(path.c_str(), part.first, part.last, part.name.c_str());
}

// Takes the pings of a file as one uninterrupted run and moves forward only, which is why entries
// must come in ascending file index: one out of order would be searched for beyond its pings and
// passed over.
bool CSurveyToXTF::Walk(const std::vector<XTFConversionEntry>& entries,
                        const std::function<void(const XTFOutputPart&)>& each)
{
    const int count = m_source.GetSonarElementCount();
    // Starts the lookup afresh for each walk, sized to the present element count; FileOf refuses
    // every index until this has been done.
    m_fileOf.assign(static_cast<std::size_t>(std::max(count, 0)), -2);

    datafilename::ExportRun run;
    int searchStart = 0;
    for (const auto& entry : entries) {
        const int f = entry.fileIndex;
        int j = -1;
        // With pings of files 0 0 0 1 1 2 and entries 0 and 2, the second search starts at ping 3
        // and finds 5. An entry without pings leaves searchStart alone, so the next one is still
        // found.
        for (int k = searchStart; k < count; ++k) {
            int fk;
            if (!FileOf(k, &fk))
                return false;
            if (fk == f) {
                j = k;
                break;
            }
        }
        if (j < 0)
            continue;

        // The file's parts first: its exports are named by how many there are.
        std::vector<std::pair<int, int>> parts;
        bool readable = true;
        int start = j;
        while (start < count && readable) {
            int fs;
            if (!FileOf(start, &fs)) {
                readable = false;
                break;
            }
            if (fs != f)
                break;
            int end = start;
            // Looks one ping ahead, so a gap ping opens the next part instead of closing the
            // current one. Ten pings 0 to 9 with gaps at 4 and 7 give 0-3, 4-6 and 7-9. A gap on
            // the very first ping makes no empty part, as the status of start is not looked at.
            while (end + 1 < count) {
                int fn;
                if (!FileOf(end + 1, &fn)) {
                    readable = false;
                    break;
                }
                if (fn != f)
                    break;
                if (m_options.splitFiles) {
                    int status;
                    if (!StatusOf(end + 1, &status)) {
                        readable = false;
                        break;
                    }
                    if (status == PING_STATUS_GAP)
                        break;
                }
                ++end;
            }
            // A part whose end could not be read is not written.
            if (!readable)
                break;
            parts.emplace_back(start, end);
            start = end + 1;
            // Unsplit, the inner loop has already run to the end of the file, so one part holds it
            // all.
            if (!m_options.splitFiles)
                break;
        }
        // The number of the highest part, 0 when unsplit. The stem is taken once with that part's
        // ending and then shared by all parts. A split file without gaps has one part and is still
        // numbered 1.
        const int last = m_options.splitFiles ? static_cast<int>(parts.size()) : 0;
        const std::string stem = run.Take(entry.fileName, datafilename::ExportName(std::string(), last, kExtension));
        int part = 0;
        for (const auto& [first, end] : parts)
            each({datafilename::ExportName(stem, m_options.splitFiles ? ++part : 0, kExtension), first, end});
        // The parts found before the unreadable ping have been handed over by now; the false tells
        // the caller that the list is incomplete.
        if (!readable)
            return false;
        searchStart = start;
    }
    return true;
}

// Outside Convert no progress is set, so planning runs without asking anyone.
bool CSurveyToXTF::Plan(const std::vector<XTFConversionEntry>& entries, std::vector<XTFOutputPart>* parts)
{
    parts->clear();
    return Walk(entries, [parts](const XTFOutputPart& part) { parts->push_back(part); });
}

XTFConversionResult CSurveyToXTF::Convert(const std::string& folder, const std::vector<XTFConversionEntry>& entries,
                                          const Progress& progress)
{
    XTFConversionResult result;
    m_heard->Listen(&progress);
    // Every file into a temporary beside its name, and all of them put in place once all are
    // whole: a failure or a stop leaves the files of an earlier export as they were.
    CExportLanding landing;
    std::vector<std::string> names;
    // The first GoOn lets the progress refuse before any element is read. The lambda runs during
    // the walk, so reading and writing alternate file by file.
    const bool read = m_heard->GoOn() && Walk(entries, [&](const XTFOutputPart& part) {
        ++result.attempted;
        names.push_back(part.name);
        // After a failure or a stop, parts are still counted and named but no longer written, so
        // failed holds a single name.
        if (!result.failed.empty() || m_heard->Stopped())
            return;
        const std::string path = (std::filesystem::path(folder) / part.name).string();
        std::string temporary;
        int error = 0;
        const bool written = landing.Stage(path, &temporary, &error) && WritePart(temporary, part);
        // A part cut short by a stop is no failure of its own.
        if (!written && !m_heard->Stopped()) {
            // A nonzero error comes from Stage. Otherwise the writer is asked, and 0 from it means
            // that the part had nothing to write.
            error = error ? error : m_writer.GetLastError();
            result.failed.push_back(part.name);
            result.error = platform::Format("\"%s\" could not be written: %s", path.c_str(),
                                            error ? std::strerror(error) : "its pings hold no side-scan channel");
        }
    });
    // Must be taken before Listen(nullptr), which clears the stop.
    bool stopped = m_heard->Stopped();
    // The last word before the files take their places.
    if (!stopped && read && result.failed.empty() && result.attempted > 0)
        stopped = !m_heard->GoOn();
    m_heard->Listen(nullptr);
    // Comes before the abort test because a stop also makes Walk return false and would otherwise
    // be reported as an unreadable survey.
    if (stopped) {
        landing.Abandon();
        result.cancelled = true;
        return result;
    }
    result.aborted = !read;
    // Every return from here to the landing leaves written at 0, so AllWritten is false even if
    // nothing failed but no part was found.
    if (result.aborted || !result.failed.empty() || result.attempted == 0)
        return result;
    std::string where;
    int error = 0;
    if (!landing.Land(&where, &error)) {
        result.failed.push_back(std::filesystem::path(where).filename().string());
        result.error = platform::Format("\"%s\" could not be written: %s", where.c_str(), std::strerror(error));
        if (!landing.HalfReplaced().empty())
            result.error += "; " + landing.HalfReplaced();
        return result;
    }
    result.written = result.attempted;
    result.outputs = names;
    return result;
}

// The index stored here is the one Walk compares with each ping's file. Files without pings are
// listed too; Walk passes over them.
std::vector<XTFConversionEntry> CSurveyToXTF::FilesOf(CDataManager& dm)
{
    std::vector<XTFConversionEntry> files;
    if (dm.GetSourceType() == SourceType::Survey) {
        for (int i = 0; i < dm.GetFileCount(); ++i)
            files.push_back({i, dm.GetFileName(static_cast<unsigned>(i))});
    } else if (dm.GetSourceType() == SourceType::StreamFile) {
        files.push_back({0, GetFileNameFromPath(dm.GetStreamFilePath())});
    }
    return files;
}

// Choices not yet stored read as off, and without an adjustment Process TVG is off too. The
// altitude source, tracker values and line names keep their defaults for the caller to fill in.
XTFConversionOptions CSurveyToXTF::StoredOptions(const CImageAdjustmentSettings* adjustment)
{
    XTFConversionOptions options;
    options.processTvg = adjustment && !adjustment->ViewRawData;
    options.processLayback = CRegistryDword(RegistryPath(kStoredKey, kProcessLayback), 0, true) != 0;
    options.includeCableOut = CRegistryDword(RegistryPath(kStoredKey, kIncludeCableOut), 0, true) != 0;
    options.splitFiles = CRegistryDword(RegistryPath(kStoredKey, kSplitFiles), 0, true) != 0;
    options.altitudeUsed = CRegistryDword(RegistryPath(kStoredKey, kAltitudeUsed), 0, true) != 0;
    return options;
}

void CSurveyToXTF::StoreAltitudeUsed(bool on)
{
    // Assigning to the unnamed object is what stores the value; the other Store functions work the
    // same way.
    CRegistryDword(RegistryPath(kStoredKey, kAltitudeUsed), 0, true) = on ? 1 : 0;
}

void CSurveyToXTF::StoreProcessLayback(bool on)
{
    CRegistryDword(RegistryPath(kStoredKey, kProcessLayback), 0, true) = on ? 1 : 0;
}

void CSurveyToXTF::StoreIncludeCableOut(bool on)
{
    CRegistryDword(RegistryPath(kStoredKey, kIncludeCableOut), 0, true) = on ? 1 : 0;
}

void CSurveyToXTF::StoreSplitFiles(bool on)
{
    CRegistryDword(RegistryPath(kStoredKey, kSplitFiles), 0, true) = on ? 1 : 0;
}

bool CSurveyToXTF::CreateFolder(const std::string& path, std::string* why, bool* made)
{
    auto fail = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (made)
        *made = false;
    if (path.empty())
        return fail("no folder is named");
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        // Makes one level only, so a missing parent is a failure. A false without an error code
        // means that nothing was created although no system error was given.
        if (!std::filesystem::create_directory(path, ec))
            return fail(ec ? ec.message() : "something else is there");
        // Set before the check for writing, so the caller learns of a new folder even when that
        // check then fails.
        if (made)
            *made = true;
    }
    const std::string notWritable = platform::WhyNoNewFileIn(path);
    if (!notWritable.empty())
        return fail("it is not writable (" + notWritable + ")");
    return true;
}

namespace {

CSurveyToXTF::KeptLineNames& KeptNames()
{
    // Built on first use, so the hook can be set however early in the program's start.
    static CSurveyToXTF::KeptLineNames names;
    return names;
}

} // namespace

void CSurveyToXTF::SetKeptLineNames(KeptLineNames names)
{
    KeptNames() = std::move(names);
}

XTFLineName CSurveyToXTF::KeptLineNamesFor(CDataManager& survey)
{
    // With no hook set this gives an empty function, which the options take as no line names.
    return KeptNames() ? KeptNames()(survey) : XTFLineName();
}
