/*
 * Gives the export commands their shared frame: choosing the command, reading its options, opening
 * the survey and landing the output. RunProgram picks the command and hands it an Invocation; the
 * command declares its Options, has Parse fill them, opens an OpenedSurvey and writes through an
 * Output. The references an Options hands out are filled by Parse and are read after it. Output
 * keeps what is written as temporaries until Commit, and its destructor or the signal handler
 * clears them away if that is never reached. Results go to stdout; errors, counts and the progress
 * bar go to stderr.
 */
#include "ExportCommon.h"

#include "data/SDSDefs.h"
#include "formats/FormatNotes.h"
#include "formats/XtfFormat.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/NewFile.h"
#include "platform/Wnd.h"
#include "recording/ExportLanding.h"
#include "recording/OwnFiles.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "recording/SurveyToXtf.h"
#include "recording/XtfSurvey.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace exportcli {

namespace {

// The folders made for the output, for a signal to take away with the temporaries: a cancel
// (Ctrl+C) or a kill by TERM or HUP leaves nothing new under PATH. A list that only grows, its
// entries never freed, so that the handler may walk it at any moment.
struct MadeFolder {
    std::string path;
    MadeFolder* next;
};
// Its head is the newest entry, so a folder made inside an earlier one is removed before it.
std::atomic<MadeFolder*> g_madeFolders{nullptr};

// The temporaries go first because rmdir removes only an empty folder; one that holds anything
// else stays. The default action is then put back and the signal raised again, so that the process
// ends by that signal and its parent can see it.
void ClearLitter(int signal)
{
    CExportLanding::RemoveOwnTemporaries();
    for (MadeFolder* f = g_madeFolders.load(); f; f = f->next)
        ::rmdir(f->path.c_str());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void NoteFolder(const std::string& path)
{
    // The entry is complete before the store makes it visible, so the handler meets either the old
    // list or the new one. The load and the store are two steps: only one thread at a time may add
    // a folder.
    auto* f = new MadeFolder{path, g_madeFolders.load()};
    g_madeFolders.store(f);
}

bool StartsWith(const std::string& s, const std::string& head)
{
    // An s shorter than head simply compares unequal; nothing is read past its end.
    return s.compare(0, head.size(), head) == 0;
}

std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> parts;
    std::string part;
    // The comma added at the end closes the last part. Empty parts are dropped: "A,,B" gives A and
    // B, and "," gives none, which SetOutOrFiles refuses.
    for (char c : list + ",") {
        if (c != ',') {
            part += c;
            continue;
        }
        if (!part.empty())
            parts.push_back(part);
        part.clear();
    }
    return parts;
}

// Shown by UsageError only for a command that takes a survey, as ParseOption accepts these two
// only there.
const char* const kFilesHelp = "  --files A,B      only these data files of the survey (names as listed)\n"
                               "  --port-near-first  XTF input stores its port channel near range first\n";
const char* const kCommonHelp = "  --force          replace a file of the same name under PATH\n"
                                "  --verbose        one line per file written, on stdout\n"
                                "  --quiet          no progress bar and no counts\n";

} // namespace

// Asked for help, it prints the usage on stdout and counts as success; a missing or unknown
// command prints it on stderr and returns kExitUsage. Otherwise the command's own result becomes
// the exit code.
int RunProgram(int argc, char** argv, const std::string& program, const std::string& head,
               std::span<const Command> commands)
{
    std::string usage = head + "commands:\n";
    for (const Command& c : commands)
        usage += "  " + program + " " + c.usage + "\n";
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage.c_str(), stdout);
        return kExitWritten;
    }
    const Command* command = nullptr;
    for (const Command& c : commands)
        if (argc >= 2 && std::strcmp(argv[1], c.name) == 0)
            command = &c;
    if (!command) {
        if (argc < 2)
            std::fprintf(stderr, "%s: no COMMAND is named\n%s", program.c_str(), usage.c_str());
        else
            std::fprintf(stderr, "%s: unknown command \"%s\"\n%s", program.c_str(), argv[1], usage.c_str());
        return kExitUsage;
    }
    InstallSignalHandlers();
    // At a file-size limit a write must fail like any other and be told, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Qt's own arguments are not this program's: the application is made with none.
    int qtArgc = 1;
    // Qt keeps a reference to qtArgc, which therefore has to outlive app. The locale is set back
    // after this line because it is the constructor that changes it.
    QCoreApplication app(qtArgc, argv);
    // Qt adopts the user's locale on Unix; stored numbers keep their decimal point.
    std::setlocale(LC_NUMERIC, "C");
    // A command was found, so argc is at least 2 and argv + 2 is at most the end of the list.
    Invocation invocation(command->name, std::vector<std::string>(argv + 2, argv + argc), usage, program);
    return command->run(invocation);
}

void InstallSignalHandlers()
{
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // With no new action given, sigaction only reports the present one and changes nothing.
        struct sigaction old {};
        // Run under nohup, a signal ignored stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        std::signal(s, ClearLitter);
    }
}

// from_chars pays no heed to the locale and takes neither leading blanks nor a plus sign. The
// whole text has to be used up: "0.5" passes, while "0,5" stops at the comma and is refused,
// though *value may by then hold 0. "nan" and "inf" do pass, so the callers' range checks must
// catch them.
bool ParseNumber(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

// Each run of line breaks becomes one space, and those at the start or the end vanish:
// "a\r\n\nb\n" becomes "a b".
std::string OneLine(const std::string& text)
{
    std::string line;
    bool gap = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            // Only remembered here and written before the next character, so a break at the end
            // leaves no trailing space.
            gap = !line.empty();
            continue;
        }
        // Since gap is set only once line holds something, back() is never called on an empty
        // string.
        if (gap && line.back() != ' ')
            line += ' ';
        gap = false;
        line += c;
    }
    return line;
}

// ---------------------------------------------------------------------------------------------
// Options and the command line
// ---------------------------------------------------------------------------------------------

Options::Option& Options::Add(Kind kind, const std::string& name, const std::string& meta, const std::string& help)
{
    // The commands keep references into this element while further options are added, so m_options
    // has to be a container that does not move its elements as it grows.
    Option& o = m_options.emplace_back();
    o.kind = kind;
    o.name = name;
    o.meta = meta;
    o.help = help;
    return o;
}

// Reads false until Parse meets the option.
const bool& Options::Flag(const std::string& name, const std::string& help)
{
    return Add(Kind::Flag, name, "", help).flag;
}

// Three states: empty when neither form is given, so that a default can stand, true for --name and
// false for --no-name.
const std::optional<bool>& Options::Switch(const std::string& name, const std::string& help)
{
    return Add(Kind::Switch, name, "", help).onOff;
}

// Empty when the option is not given. Given more than once, the last value holds; "--name=" gives
// an empty string, which is not the same as no value.
const std::optional<std::string>& Options::Value(const std::string& name, const std::string& meta,
                                                 const std::string& help)
{
    return Add(Kind::Value, name, meta, help).value;
}

// Parse only makes sure that the text is a number; its range is for the command to check.
const std::optional<double>& Options::Number(const std::string& name, const std::string& meta,
                                             const std::string& help)
{
    return Add(Kind::Number, name, meta, help).number;
}

Options::Option* Options::Find(const std::string& name, bool* negated)
{
    *negated = false;
    for (Option& o : m_options) {
        if (o.name == name)
            return &o;
        // Only a switch has the "no-" form. For a flag or an option with a value, the name with
        // "no-" before it stays unknown.
        if (o.kind == Kind::Switch && name == "no-" + o.name) {
            *negated = true;
            return &o;
        }
    }
    return nullptr;
}

std::string Options::Help() const
{
    std::string text;
    for (const Option& o : m_options) {
        std::string form = "--" + o.name;
        if (o.kind == Kind::Switch)
            form = "--[no-]" + o.name;
        else if (o.kind == Kind::Value || o.kind == Kind::Number)
            form += " " + o.meta;
        // A form longer than 16 characters is not cut; it only pushes its help text to the right.
        text += platform::Format("  %-16s %s\n", form.c_str(), o.help.c_str());
    }
    return text;
}

Invocation::Invocation(std::string command, std::vector<std::string> args, std::string usage, std::string program)
    : m_command(std::move(command)), m_program(std::move(program)), m_args(std::move(args)), m_usage(std::move(usage))
{
}

// One "--name" or "--name=value" of the command line.
struct Invocation::Argument
{
    // As typed, for the message about an unknown option.
    std::string arg;
    std::string name;
    // Present but empty for "--name=", absent for "--name".
    std::optional<std::string> inlineValue;

    // The caller has made sure that given starts with "--". The first '=' divides it, so
    // "--out=a=b" has the name "out" and the value "a=b".
    explicit Argument(const std::string& given) : arg(given), name(given.substr(2))
    {
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.erase(eq);
        }
    }

    // The value of an option that takes one: after '=' or the next argument.
    bool TakeValue(const std::vector<std::string>& args, std::size_t* i, std::string* value) const
    {
        if (inlineValue) {
            *value = *inlineValue;
            return true;
        }
        // The next argument is taken as it stands, a leading dash included, so that "-3" can be a
        // value. Moving *i on keeps the loop in Parse from reading it again as an argument of its
        // own.
        if (*i + 1 >= args.size())
            return false;
        *value = args[++*i];
        return true;
    }

    // Tells the usage error itself, so the caller has only to return false.
    bool NoValue(const Invocation& invocation) const
    {
        if (inlineValue)
            invocation.UsageError("--" + name + " takes no value");
        return !inlineValue;
    }
};

// Sorts the arguments into options and positional ones, then checks the whole. On false the reason
// has already been printed, and the command just returns kExitUsage.
bool Invocation::Parse(Options& options)
{
    // Taken before anything can fail, because UsageError prints it.
    m_optionHelp = options.Help();
    std::vector<std::string> positional;
    bool haveOut = false;
    bool haveFiles = false;
    for (std::size_t i = 0; i < m_args.size(); ++i) {
        const std::string& arg = m_args[i];
        if (arg == "--") {
            // After a bare "--" all the rest is positional, so a survey whose name starts with
            // "--" can still be given.
            positional.insert(positional.end(), m_args.begin() + static_cast<long>(i) + 1, m_args.end());
            break;
        }
        // An argument with a single dash, such as "-x", is positional too and is judged in
        // CheckWhole.
        if (!StartsWith(arg, "--") || arg.size() == 2) {
            positional.push_back(arg);
            continue;
        }
        if (!ParseOption(options, &i, &haveOut, &haveFiles))
            return false;
    }
    if (!CheckWhole(positional, haveOut))
        return false;
    if (m_takesSurvey) {
        m_survey = positional.front();
        m_surveys = positional;
    }
    return true;
}

// The common options are tried first, so a command's own option named force, verbose, quiet or out
// would never be reached. For a command without a survey, "files" and "port-near-first" are left
// free for its own use.
bool Invocation::ParseOption(Options& options, std::size_t* i, bool* haveOut, bool* haveFiles)
{
    const Argument a(m_args[*i]);
    if (a.name == "force" || a.name == "verbose" || a.name == "quiet") {
        if (!a.NoValue(*this))
            return false;
        (a.name == "force" ? m_force : a.name == "verbose" ? m_verbose : m_quiet) = true;
        return true;
    }
    if (a.name == "port-near-first" && m_takesSurvey) {
        if (!a.NoValue(*this))
            return false;
        m_portNearFirst = true;
        return true;
    }
    if (a.name == "out" || (a.name == "files" && m_takesSurvey))
        return SetOutOrFiles(a, i, haveOut, haveFiles);
    return SetCommandsOwn(options, a, i);
}

bool Invocation::SetOutOrFiles(const Argument& a, std::size_t* i, bool* haveOut, bool* haveFiles)
{
    std::string value;
    if (!a.TakeValue(m_args, i, &value) || value.empty()) {
        UsageError("--" + a.name + " needs a value");
        return false;
    }
    const bool out = a.name == "out";
    // Unlike a command's own options, where the last one holds, these two may be given only once.
    if (out ? *haveOut : *haveFiles) {
        UsageError("--" + a.name + " is given twice");
        return false;
    }
    if (out) {
        m_out = value;
        *haveOut = true;
        return true;
    }
    m_files = SplitList(value);
    *haveFiles = true;
    if (m_files.empty()) {
        UsageError("--files names no data file");
        return false;
    }
    return true;
}

// Sets the value that the command's reference from Options points to.
bool Invocation::SetCommandsOwn(Options& options, const Argument& a, std::size_t* i)
{
    bool negated = false;
    Options::Option* o = options.Find(a.name, &negated);
    if (!o) {
        UsageError("unknown option " + a.arg);
        return false;
    }
    switch (o->kind) {
    case Options::Kind::Flag:
        if (!a.NoValue(*this))
            return false;
        o->flag = true;
        return true;
    case Options::Kind::Switch:
        if (!a.NoValue(*this))
            return false;
        o->onOff = !negated;
        return true;
    case Options::Kind::Value:
    // The kinds that take a value go on below the switch; the other two have returned by now.
    case Options::Kind::Number: break;
    }
    std::string value;
    if (!a.TakeValue(m_args, i, &value)) {
        UsageError("--" + a.name + " needs a value");
        return false;
    }
    if (o->kind == Options::Kind::Value) {
        o->value = value;
        return true;
    }
    double number = 0.0;
    if (!ParseNumber(value, &number)) {
        UsageError("--" + a.name + " takes a number with a point as its decimal mark, not \"" + value + "\"");
        return false;
    }
    o->number = number;
    return true;
}

// The first rule broken is told and ends the check, so their order decides which message the user
// sees.
bool Invocation::CheckWhole(const std::vector<std::string>& positional, bool haveOut) const
{
    if (!m_takesSurvey && !positional.empty()) {
        UsageError("\"" + positional.front() + "\" is no option");
        return false;
    }
    if (m_takesSurvey && positional.empty()) {
        UsageError("no SURVEY is named");
        return false;
    }
    // Several SURVEYs: pictures of several surveys, or else XTF files taken together as one.
    if (positional.size() > 1 && !m_severalSurveys) {
        // One positional that is not XTF is enough to refuse them all, since only XTF files can be
        // taken together as one survey.
        for (const std::string& p : positional)
            if (!IsXtfInput(p)) {
                UsageError("one SURVEY only, or XTF files; \"" + p + "\" is not XTF");
                return false;
            }
    }
    if (positional.size() > 1 && m_severalSurveys && !m_files.empty()) {
        UsageError("--files goes with one SURVEY only");
        return false;
    }
    if (!haveOut) {
        UsageError("--out PATH is missing");
        return false;
    }
    if (m_verbose && m_quiet) {
        UsageError("--verbose and --quiet together");
        return false;
    }
    return true;
}

// Returns the exit code, so that a command can end with "return invocation.Fail(why)". The reason
// is folded into one line.
int Invocation::Fail(const std::string& reason) const
{
    std::fprintf(stderr, "%s %s: %s\n", m_program.c_str(), m_command.c_str(), OneLine(reason).c_str());
    return kExitFailed;
}

// Prints the program's usage and then the options of this command; those of its own appear only
// once Parse has stored their help.
int Invocation::UsageError(const std::string& why) const
{
    std::fprintf(stderr, "%s %s: %s\n%s", m_program.c_str(), m_command.c_str(), why.c_str(), m_usage.c_str());
    std::fprintf(stderr, "Options of %s:\n%s%s%s", m_command.c_str(), m_optionHelp.c_str(),
                 m_takesSurvey ? kFilesHelp : "", kCommonHelp);
    return kExitUsage;
}

// Goes to stderr, which leaves stdout to the paths that --verbose lists. With --quiet nothing is
// printed.
void Invocation::Count(const std::string& line) const
{
    if (!m_quiet)
        std::fprintf(stderr, "%s %s: %s\n", m_program.c_str(), m_command.c_str(), OneLine(line).c_str());
}

// ---------------------------------------------------------------------------------------------
// The survey
// ---------------------------------------------------------------------------------------------

OpenedSurvey::OpenedSurvey() : m_dm(std::make_unique<CSurveyDataManager>()) {}

OpenedSurvey::~OpenedSurvey()
{
    // The close may still tell something: the handler and what it fills outlive it.
    m_dm.reset();
    platform::SetMessageBoxHandler({});
    // Comes after the data manager is gone, since it may have read its files from this folder.
    // Errors go into ec because a destructor must not throw.
    if (!m_xtfFolder.empty()) {
        std::error_code ec;
        fs::remove_all(m_xtfFolder, ec);
    }
}

bool OpenedSurvey::Open(const std::string& path, std::string* why)
{
    return Open(std::vector<std::string>{path}, why);
}

// The list must not be empty. Several paths, or one XTF input, are first turned into a survey
// document by OpenXtf; what follows is the same for all kinds.
bool OpenedSurvey::Open(const std::vector<std::string>& paths, std::string* why)
{
    const std::string& path = paths.front();
    // No one is there to answer: a question is declined, a message kept for the one line.
    platform::SetMessageBoxHandler([this](const std::string& text, const std::string&, unsigned type) {
        m_told.push_back(OneLine(text));
        const unsigned buttons = type & platform::MB_TYPEMASK;
        return buttons == platform::MB_YESNO || buttons == platform::MB_YESNOCANCEL ? platform::IDNO
               : buttons == platform::MB_OK                                        ? platform::IDOK
                                                                                   : platform::IDCANCEL;
    });
    // Checked ahead so that the user gets the system's own reason and the name of the very path
    // that fails.
    for (const std::string& each : paths) {
        struct stat st {};
        if (::stat(each.c_str(), &st) != 0) {
            *why = platform::Format("\"%s\" cannot be opened: %s.", each.c_str(), std::strerror(errno));
            return false;
        }
    }
    std::string target = path;
    std::vector<std::string> xtfNotes;
    if ((paths.size() > 1 || IsXtfInput(path)) && !OpenXtf(paths, &target, &xtfNotes, why))
        return false;
    if (!m_dm->OpenForExport(target)) {
        *why = m_told.empty() ? platform::Format("\"%s\" cannot be opened.", path.c_str()) : m_told.back();
        return false;
    }
    // Messages told during an opening that succeeded are kept as notes, ahead of those about the
    // XTF files.
    m_notes = m_told;
    m_notes.insert(m_notes.end(), xtfNotes.begin(), xtfNotes.end());
    // What is read goes into the element lists on the reader's thread; it sends nothing here
    // without a main window, but whatever it might is served.
    while (!m_dm->IsReaderCaughtUp()) {
        ServePendingSends();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Only now, with the reader done, is the header index complete enough to show where each
    // file's last packet ends.
    NoteCutShort();
    // What the formats met reading files in place: damage that ended a file's pings.
    for (const std::string& note : inputformat::TakeNotes())
        if (std::find(m_notes.begin(), m_notes.end(), OneLine(note)) == m_notes.end())
            m_notes.push_back(OneLine(note));
    return true;
}

namespace {

const char* const kXtfFolderPrefix = "ondrell-xtf-";

// A killed command cannot remove its folder "ondrell-xtf-TAG-XXXXXX": the next one does, once
// the run its tag names is over. A live run's folder, another machine's, this run's own and any
// other name stay.
void SweepDeadXtfFolders(const fs::path& temp)
{
    const std::string head = kXtfFolderPrefix;
    // "-XXXXXX" as mkdtemp fills it in.
    const std::size_t tail = 7;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        // The tag is whatever lies between head and tail, and it must not be empty: with a head of
        // 12 characters and a tail of 7, a name of 19 is passed over and one of 20 has a tag of
        // one character. As the tail is counted from the end, the tag may itself hold dashes.
        if (name.size() <= head.size() + tail || name.compare(0, head.size(), head) != 0 ||
            name[name.size() - tail] != '-' ||
            name.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                                   name.size() - tail + 1) != std::string::npos)
            continue;
        const std::string tag = name.substr(head.size(), name.size() - tail - head.size());
        // is_directory follows links, so a link is ruled out first. A failure is swallowed: a
        // folder that cannot be removed must not stop the export.
        if (CExportLanding::RunOver(tag) && !entry.is_symlink(ec) && entry.is_directory(ec))
            fs::remove_all(entry.path(), ec);
    }
}

} // namespace

// Sets document to the kept survey of these files if there is one, else to one built in a
// temporary folder that the destructor removes.
bool OpenedSurvey::OpenXtf(const std::vector<std::string>& paths, std::string* document,
                           std::vector<std::string>* notes, std::string* why)
{
    const std::string& path = paths.front();
    std::vector<std::string> files;
    if (!FindXtfFiles(paths, &files, why))
        return false;
    const XtfPortOrder order = m_portNearFirst ? XtfPortOrder::NearRangeFirst : XtfPortOrder::FarRangeFirst;
    // A setting of the format as a whole, not of this survey, so it is made before any of the
    // files is read.
    CXtfFormat::SetPortOrder(order);
    // The survey the window keeps of these files, with its targets and settings, where there is one.
    CSurvey kept;
    // The folder depends on the port order as well as on the paths, so the same files read the
    // other way round are looked up separately.
    const std::string keptFolder = CSurveyDataManager::XtfSurveyFolder(paths, order);
    kept.SetFolder(keptFolder);
    kept.SetName(fs::path(keptFolder).filename().string());
    std::error_code ec;
    if (!keptFolder.empty() && fs::exists(kept.GetDocumentPath(), ec)) {
        *document = kept.GetDocumentPath();
        // A kept survey is used even when its sources have changed; the user is only told so.
        if (const std::string changed = XtfSourcesChanged(files, keptFolder); !changed.empty())
            notes->push_back(platform::Format("The XTF files have changed since the survey \"%s\" was made of them (%s); "
                                              "it reads the files it lists.",
                                              document->c_str(), changed.c_str()));
        return true;
    }
    fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        temp = "/tmp";
    const std::string tag = CExportLanding::RunTag(static_cast<long>(::getpid()));
    SweepDeadXtfFolders(temp);
    std::string folder = (temp / (kXtfFolderPrefix + tag + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so folder holds the real name afterwards.
    if (!::mkdtemp(folder.data())) {
        *why = platform::Format("No folder to play \"%s\" from can be made: %s.", path.c_str(), std::strerror(errno));
        return false;
    }
    // Noted before the build, so that the folder is removed even if the build fails.
    m_xtfFolder = folder;
    CXtfSurveyBuilder builder;
    builder.SetPortOrder(order);
    XtfSurveyResult result;
    fs::path named(path);
    // A path with a slash at its end has no file name: "/data/line1/" is cut to "/data/line1", and
    // the survey is then named "line1 XTF".
    if (named.filename().empty())
        named = named.parent_path();
    if (!builder.Build(files, folder, named.stem().string() + " XTF", &result)) {
        *why = result.error;
        return false;
    }
    *document = result.documentPath;
    *notes = result.notes;
    if (result.portOrderInDoubt)
        notes->push_back(m_portNearFirst ? "The port channel of XTF files is read near range first, as --port-near-first "
                                           "asks. To read it far range first, leave that option out."
                                         : "The port channel of XTF files is read far range first. To read it near "
                                           "range first, give --port-near-first.");
    return true;
}

// Compares each file's size with the end of its last indexed packet and notes the bytes left over.
void OpenedSurvey::NoteCutShort()
{
    // Where each file's last whole packet ends; the reader plays a file to there.
    std::map<int, std::int64_t> ends;
    for (int i = 0, n = m_dm->GetHeaderIndexCount(); i < n; ++i) {
        SDSIndexEntry e;
        if (!m_dm->CopyHeaderIndexEntry(i, &e))
            continue;
        // A file met for the first time starts at 0. Taking the larger end makes the order of the
        // entries irrelevant.
        std::int64_t& end = ends[e.fileIndex];
        end = std::max<std::int64_t>(end, e.offset + static_cast<std::int64_t>(sizeof(SDSHeader)) + e.length);
    }
    const bool loose = m_dm->GetSourceType() == SourceType::StreamFile;
    for (const XTFConversionEntry& f : CSurveyToXTF::FilesOf(*m_dm)) {
        const auto end = ends.find(f.fileIndex);
        // A stream file opened by itself is found by its own path, the files of a survey by their
        // names in its folder.
        const fs::path path = loose ? fs::path(m_dm->GetStreamFilePath()) : fs::path(m_dm->GetSurveyFolder()) / f.fileName;
        struct stat st {};
        // A file without any indexed packet, or one that cannot be examined, is passed over in
        // silence. A last packet ending at 1500 in a file of 1520 bytes gives a note of 20 bytes.
        if (end == ends.end() || ::stat(path.c_str(), &st) != 0 || st.st_size <= end->second)
            continue;
        m_notes.push_back(platform::Format("%s: its last %lld bytes were not a whole packet and were left out.",
                                           f.fileName.c_str(), static_cast<long long>(st.st_size - end->second)));
    }
}

// Opens the survey the command line names, passes its notes on and fills files with the entries
// that --files picks.
bool OpenedSurvey::OpenFiles(Invocation& invocation, std::vector<XTFConversionEntry>* files, std::string* why)
{
    SetXtfPortNearFirst(invocation.PortNearFirst());
    // A command that takes several surveys opens the others itself, each as the first is.
    const std::vector<std::string> first{invocation.Survey()};
    if (!Open(invocation.SeveralSurveys() ? first : invocation.Surveys(), why))
        return false;
    for (const std::string& note : m_notes)
        invocation.Count(note);
    const std::vector<XTFConversionEntry> all = CSurveyToXTF::FilesOf(*m_dm);
    // Parallel to all, so the indexes that Select returns fit both. The names given to --files are
    // matched against the names shown to the user.
    std::vector<std::string> names;
    for (const XTFConversionEntry& f : all)
        names.push_back(ShownName(f.fileName));
    std::vector<int> chosen;
    if (!Select(names, invocation.Files(), &chosen, why))
        return false;
    files->clear();
    for (int i : chosen)
        files->push_back(all[static_cast<std::size_t>(i)]);
    return true;
}

std::string OpenedSurvey::WhatOwnFile(const std::string& path)
{
    // A survey made of XTF files lists them: those are among its own.
    return ::WhatOwnFile(*m_dm, path, false);
}

std::string OpenedSurvey::ShownName(const std::string& dataFile) const
{
    const auto it = m_xtfNames.find(dataFile);
    return it == m_xtfNames.end() ? dataFile : it->second;
}

// Nothing wanted means every file. One unknown name refuses the whole choice and leaves chosen
// empty.
bool OpenedSurvey::Select(const std::vector<std::string>& names, const std::vector<std::string>& wanted,
                          std::vector<int>* chosen, std::string* why)
{
    chosen->clear();
    if (wanted.empty()) {
        for (std::size_t i = 0; i < names.size(); ++i)
            chosen->push_back(static_cast<int>(i));
        return true;
    }
    // Marks instead of a list, so that with the names A, B, C the choice "C,A,C" gives 0 and 2.
    std::vector<bool> taken(names.size(), false);
    for (const std::string& name : wanted) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != name)
            ++i;
        if (i == names.size()) {
            *why = platform::Format("the survey has no data file \"%s\"", name.c_str());
            return false;
        }
        taken[i] = true;
    }
    // In the survey's order, each once, whatever the order given.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (taken[i])
            chosen->push_back(static_cast<int>(i));
    return true;
}

// ---------------------------------------------------------------------------------------------
// The output
// ---------------------------------------------------------------------------------------------

Output::Output(const Invocation& invocation, OpenedSurvey* survey) : m_invocation(invocation)
{
    if (survey)
        m_surveys.push_back(survey);
}

// Every way out without a successful Commit ends here. The temporaries go first, because rmdir
// takes the folder only when it is empty.
Output::~Output()
{
    if (m_committed)
        return;
    m_landing.Abandon();
    if (!m_madeFolder.empty())
        ::rmdir(m_madeFolder.c_str());
}

// Makes only the last folder of the path; a missing parent is an error. A folder that was there
// before is not noted, so it is never removed.
bool Output::UseFolder(const std::string& folder, std::string* why)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *why = std::strerror(EEXIST);
            return false;
        }
    } else if (errno != ENOENT || ::mkdir(folder.c_str(), 0777) != 0) {
        *why = std::strerror(errno);
        return false;
    } else {
        m_madeFolder = folder;
        // The member serves the destructor, the list serves the signal handler, which cannot reach
        // this object.
        NoteFolder(folder);
    }
    // A folder that can be listed but not written into fails here, not at the first file.
    *why = platform::WhyNoNewFileIn(folder);
    return why->empty();
}

// Refuses a survey's own files first, whatever --force says, and only then looks at what is
// already there.
bool Output::MayWrite(const std::string& path, std::string* why) const
{
    // What killed runs left is cleared first: the set found under the name is whole.
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    // Once for each folder and Output, however many files are checked in it.
    if (std::find(m_swept.begin(), m_swept.end(), folder) == m_swept.end()) {
        CExportLanding::SweepFolder(folder.string());
        m_swept.push_back(folder);
    }
    std::string own;
    for (OpenedSurvey* survey : m_surveys)
        if (own.empty())
            own = survey->WhatOwnFile(path);
    // Covers files that belong to a survey other than those opened here.
    if (own.empty())
        own = CSurvey::WhatSurveyFileIn(path);
    if (!own.empty()) {
        *why = platform::Format("\"%s\" is %s, which no export replaces", path.c_str(), own.c_str());
        return false;
    }
    struct stat st {};
    // lstat looks at a link itself and not at its target, so a link under the name counts as
    // something that cannot be replaced, even with --force.
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (S_ISREG(st.st_mode) && m_invocation.Force())
        return true;
    *why = S_ISREG(st.st_mode)
               ? platform::Format("\"%s\" is there already; --force replaces it", path.c_str())
               : platform::Format("\"%s\" is there and is not a file that can be replaced", path.c_str());
    // A set a gone run left half replaced there is said, so that no one takes it for whole.
    if (const std::string half = CExportLanding::HalfReplacedAt(path); !half.empty())
        *why += "; " + half;
    return false;
}

// Gives the caller a temporary to write to; path itself is left for Commit.
bool Output::Stage(const std::string& path, std::string* temporary, std::string* why)
{
    int error = 0;
    if (m_landing.Stage(path, temporary, &error))
        return true;
    *why = std::strerror(error);
    return false;
}

// Lands all the staged files. If that fails, m_committed stays false and the destructor clears up
// what is left; a set that was replaced only in part is named in the reason.
bool Output::Commit(std::string* why)
{
    std::string failed;
    int error = 0;
    if (!m_landing.Land(&failed, &error)) {
        *why = platform::Format("\"%s\" could not be written: %s", failed.c_str(), std::strerror(error));
        if (!m_landing.HalfReplaced().empty())
            *why += "; " + m_landing.HalfReplaced();
        return false;
    }
    m_committed = true;
    Written(m_landing.Targets());
    return true;
}

void Output::Written(const std::vector<std::string>& paths) const
{
    if (m_invocation.Verbose())
        for (const std::string& p : paths)
            std::printf("%s\n", p.c_str());
    // Pushed out at once, so that a program reading the list through a pipe gets it without delay.
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------------------------

Progress::Progress(const Invocation& invocation) : m_shown(!invocation.Quiet() && ::isatty(STDERR_FILENO)) {}

Progress::~Progress()
{
    // Ends the bar's line, so that what is printed next starts on a fresh one; if no bar was drawn
    // there is nothing to end.
    if (m_shown && m_last >= 0)
        std::fputs("\n", stderr);
}

void Progress::Show(long long done, long long total)
{
    // A total of 0 would be a division by zero below.
    if (!m_shown || total <= 0)
        return;
    const int percent = static_cast<int>(std::min<long long>(100, done * 100 / total));
    // Drawn only when the whole percent changes, however often the work reports.
    if (percent == m_last)
        return;
    m_last = percent;
    constexpr int kWidth = 40;
    // Rounded down: 37 percent fills 14 of the 40 places and leaves 26 blank.
    const int filled = percent * kWidth / 100;
    // The carriage return goes back to the start of the line, so each bar overwrites the last,
    // which works because its width never changes.
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
    std::fflush(stderr);
}

// The function holds a pointer to this Output and must not be used after it is gone; the same goes
// for the two below and their Progress.
std::function<bool(const std::string&, std::string*, std::string*)> Output::Stager()
{
    return [this](const std::string& path, std::string* temporary, std::string* why) {
        return Stage(path, temporary, why);
    };
}

std::function<void(long long, long long)> Progress::Hearer()
{
    return [this](long long done, long long total) { Show(done, total); };
}

// The same as Hearer for work that asks whether to go on; the answer is always yes, as a command
// is stopped by a signal.
std::function<bool(int, int)> Progress::Reporter()
{
    return [this](int done, int count) {
        Show(done, count);
        return true;
    };
}

} // namespace exportcli
