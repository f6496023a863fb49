#pragma once
// Converts chosen data files of a recording into XTF files: one file per data file, or one
// per uninterrupted run of pings when split at gaps. No widgets: the dialog drives it.
#include "data/AltitudeSource.h"
#include "formats/XtfWriter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct XTFConversionOptions {
    bool processTvg = false;
    bool processLayback = false;
    bool includeCableOut = false;
    bool splitFiles = false;
    // The sensor altitude written: the altitude used, from this source and tracker, instead
    // of the element's altimeter.
    bool altitudeUsed = false;
    AltitudeSource altitudeSource = AltitudeSource::Altimeter;
    CBottomTrackParams trackParams;
    // The survey line of a towfish position; empty: no line names are written.
    XTFLineName lineName;
};

struct XTFConversionEntry {
    int fileIndex = 0;        // the data file's index in the survey (0 for a single file)
    std::string fileName;     // the data file's name
};

// One XTF file a conversion writes: its name in the folder and the pings it holds.
struct XTFOutputPart {
    std::string name;
    int first = 0;
    int last = 0;
};

// A conversion writes all of its files or none: a file of the same name already in the folder
// stays as it was unless every file of the conversion is whole.
struct XTFConversionResult {
    int written = 0;                    // files written completely
    int attempted = 0;                  // files the conversion planned
    bool aborted = false;               // an element or its index entry could not be read
    bool cancelled = false;             // the progress said stop: nothing landed
    std::vector<std::string> outputs;   // names written
    std::vector<std::string> failed;    // the name that could not be written
    std::string error;                  // its path and the system's reason

    bool AllWritten() const { return !aborted && written > 0 && written == attempted; }
    // The count as the dialog reports it: written files, 0 for none, -1 after an abort.
    int Count() const { return aborted ? -1 : written; }
};

class CDataManager;

class CSurveyToXTF {
public:
    // The line names of the plan kept beside a survey's document; empty when it has none that
    // can be read. Given by the survey lines' library, which the recorder does not link, when the
    // program starts; without it the files name no lines.
    using KeptLineNames = std::function<XTFLineName(CDataManager& survey)>;
    static void SetKeptLineNames(KeptLineNames names);
    static XTFLineName KeptLineNamesFor(CDataManager& survey);

    // Progress: the element index reached and the element count; asked at every element read,
    // false stops the conversion (nothing lands).
    using Progress = std::function<bool(int position, int count)>;
    static constexpr const char* kCancelled =
        "The conversion was cancelled: no XTF file was written; files of the same names are as they were.";

    CSurveyToXTF(CXTFSource& source, const CImageAdjustmentSettings& imageAdjustment,
                 const XTFConversionOptions& options);
    ~CSurveyToXTF();

    // Entries in ascending file index; outputs go into folder, each under a name of its own
    // that a file name can hold: a data file whose name differs from an earlier one's only in
    // case or extension takes another, and one named too long for its exports' names is cut
    // short (see datafilename::ExportRun). A file of the same name already there is replaced
    // once every file is whole; whoever calls asks first.
    XTFConversionResult Convert(const std::string& folder, const std::vector<XTFConversionEntry>& entries,
                                const Progress& progress = {});

    // The files Convert would write for the entries, in order, named as it names them; false
    // when an element or its index entry could not be read (the parts found so far are kept).
    bool Plan(const std::vector<XTFConversionEntry>& entries, std::vector<XTFOutputPart>* parts);
    // One planned part written at path, its header naming part.name; true when the whole
    // file was written (nothing is left of one that was not).
    bool WritePart(const std::string& path, const XTFOutputPart& part);
    // The system's error of the last part that could not be created or written; 0 when it
    // had nothing to write.
    int GetLastWriteError() const { return m_writer.GetLastError(); }
    int GetSonarElementCount() { return m_source.GetSonarElementCount(); }

    // The data files the loaded survey (or the single file open for playback) offers, in file
    // order; none when nothing is loaded.
    static std::vector<XTFConversionEntry> FilesOf(CDataManager& dm);
    // The options as the operator last left them: Process TVG unless the view shows raw data,
    // and the stored Process Layback, Include Cable Out, Split Files and Altitude Used.
    static XTFConversionOptions StoredOptions(const CImageAdjustmentSettings* adjustment);
    static void StoreProcessLayback(bool on);
    static void StoreIncludeCableOut(bool on);
    static void StoreSplitFiles(bool on);
    // Whether the sensor altitude written is the altitude used (the source and the tracker's
    // values are the altitude source group's).
    static void StoreAltitudeUsed(bool on);
    // True for a folder there or made (one level) that can be written; else why says why not.
    // *made: it was made here.
    static bool CreateFolder(const std::string& path, std::string* why = nullptr, bool* made = nullptr);

    // The output name of a data file that no earlier file of the run shares: lower case, the
    // last extension (whatever it is) replaced by ".xtf", or by "_NNN.xtf" for part NNN
    // (part > 0) of a split file.
    static std::string OutputName(const std::string& dataFileName, int part);

    // The message the dialog shows for a result, and its message box type.
    static std::string ResultMessage(const XTFConversionResult& result, unsigned* type);

private:
    // The data file of element i (-1 unknown); false when the element or its entry is missing.
    bool FileOf(int i, int* file);
    bool StatusOf(int i, int* status);
    // Every part of the entries in order, handed to each; false on a read failure.
    bool Walk(const std::vector<XTFConversionEntry>& entries, const std::function<void(const XTFOutputPart&)>& each);

    // The source as the conversion reads it: each element asked for asks the progress whether
    // to go on, and once told to stop it has no more elements to give.
    class CHeardSource;

    CXTFSource& m_source;
    std::unique_ptr<CHeardSource> m_heard;
    CXTFWriter m_writer;
    XTFConversionOptions m_options;
    std::vector<int> m_fileOf;   // -2 not looked up yet
};
