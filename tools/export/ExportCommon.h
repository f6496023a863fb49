#pragma once
// What every command of ondrell-export shares: the form COMMAND SURVEY [options] --out PATH and
// its common options, the options a command declares for itself, the opening of SURVEY for
// playback as File > Open opens it (nothing written into its folder), the output written
// through temporary files renamed when whole, the progress bar and the one-line messages with
// their exit codes.
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/ExportLanding.h"

class CSurveyDataManager;
struct XTFConversionEntry;

namespace exportcli {

enum ExitCode : int {
    kExitWritten = 0,
    kExitFailed = 1,   // refused or failed: one line on stderr
    kExitUsage = 2,    // the usage on stderr
};

class Invocation;

// One command of a program: its name, its line of the usage after the program's name, and
// what runs it.
struct Command {
    const char* name;
    const char* usage;
    int (*run)(Invocation&);
};

// A program of commands run from main: the usage for --help, the command named first, the
// signals that take the output's litter away, and the command run with the rest of the line.
// head: the usage's lines above the list of commands.
int RunProgram(int argc, char** argv, const std::string& program, const std::string& head,
               std::span<const Command> commands);

// A number written with a point as its decimal mark, whatever the locale; false for anything
// else (no trailing text, no comma).
bool ParseNumber(const std::string& text, double* value);
// SIGINT, SIGTERM and SIGHUP take every temporary and folder of the output away before the
// program ends by them; one ignored (nohup) stays ignored.
void InstallSignalHandlers();
// A message box's text as one line: its paragraphs joined by a space.
std::string OneLine(const std::string& text);

// The options of one command, declared by the command before the arguments are parsed. Each
// declaration answers a reference that Parse fills.
class Options {
public:
    // --name: true when given.
    const bool& Flag(const std::string& name, const std::string& help);
    // --name or --no-name: empty when neither is given, so that a stored setting stands.
    const std::optional<bool>& Switch(const std::string& name, const std::string& help);
    // --name VALUE or --name=VALUE.
    const std::optional<std::string>& Value(const std::string& name, const std::string& meta, const std::string& help);
    // As Value, a number with a point as its decimal mark.
    const std::optional<double>& Number(const std::string& name, const std::string& meta, const std::string& help);

    // One line per option for the usage.
    std::string Help() const;

private:
    friend class Invocation;
    enum class Kind { Flag, Switch, Value, Number };
    struct Option {
        Kind kind = Kind::Flag;
        std::string name;
        std::string meta;
        std::string help;
        bool flag = false;
        std::optional<bool> onOff;
        std::optional<std::string> value;
        std::optional<double> number;
    };
    Option& Add(Kind kind, const std::string& name, const std::string& meta, const std::string& help);
    // The option an argument names (without its "--"), and whether it was the "no-" form.
    Option* Find(const std::string& name, bool* negated);

    std::list<Option> m_options;   // references handed out stay put
};

// One run of the program: what it was asked, and how it answers.
class Invocation {
public:
    // args: what follows COMMAND on the command line; usage: the program's whole usage;
    // program: the name its messages begin with.
    Invocation(std::string command, std::vector<std::string> args, std::string usage,
               std::string program = "ondrell-export");

    // A command that reads no survey: no SURVEY and no --files on its command line.
    void TakesNoSurvey() { m_takesSurvey = false; }
    // A command that takes SURVEY [SURVEY ...]; --files then goes with one only.
    void TakesSeveralSurveys() { m_severalSurveys = true; }
    bool SeveralSurveys() const { return m_severalSurveys; }
    // Parses SURVEY [options] --out PATH with the common options and the command's own; false
    // after the usage was said on stderr (exit with kExitUsage).
    bool Parse(Options& options);

    const std::string& Command() const { return m_command; }
    const std::string& Survey() const { return m_survey; }
    // Every SURVEY named, the first being Survey(): several surveys, or XTF files taken together.
    const std::vector<std::string>& Surveys() const { return m_surveys; }
    const std::string& Out() const { return m_out; }
    // The data files named by --files, as given; empty: all of them.
    const std::vector<std::string>& Files() const { return m_files; }
    bool Force() const { return m_force; }
    // XTF input read with its port channel near range first, whatever the stored setting says.
    bool PortNearFirst() const { return m_portNearFirst; }
    bool Verbose() const { return m_verbose; }
    bool Quiet() const { return m_quiet; }

    // The reason on stderr as one line; kExitFailed.
    int Fail(const std::string& reason) const;
    // What is wrong with the command line, then the usage, on stderr; kExitUsage.
    int UsageError(const std::string& why) const;
    // A count the operator should know, one line on stderr unless --quiet.
    void Count(const std::string& line) const;

private:
    struct Argument;
    // The option m_args[*i] names; *i moves past a value it takes from the next argument.
    bool ParseOption(Options& options, std::size_t* i, bool* haveOut, bool* haveFiles);
    bool SetOutOrFiles(const Argument& a, std::size_t* i, bool* haveOut, bool* haveFiles);
    bool SetCommandsOwn(Options& options, const Argument& a, std::size_t* i);
    // What the command line must hold once every argument is read.
    bool CheckWhole(const std::vector<std::string>& positional, bool haveOut) const;

    std::string m_command;
    std::string m_program;
    bool m_takesSurvey = true;
    bool m_severalSurveys = false;
    std::vector<std::string> m_args;
    std::string m_usage;
    std::string m_optionHelp;
    std::string m_survey;
    std::vector<std::string> m_surveys;
    std::string m_out;
    std::vector<std::string> m_files;
    bool m_force = false;
    bool m_portNearFirst = false;
    bool m_verbose = false;
    bool m_quiet = false;
};

// SURVEY opened for playback as File > Open opens it, without a byte written into its folder,
// and read to its end. What the opening tells the operator in a box is kept: the reason of a
// failure, and the notes of an opening that went ahead.
class OpenedSurvey {
public:
    OpenedSurvey();
    ~OpenedSurvey();
    OpenedSurvey(const OpenedSurvey&) = delete;
    OpenedSurvey& operator=(const OpenedSurvey&) = delete;

    // False with the reason, in one line, when it could not be opened.
    bool Open(const std::string& path, std::string* why);
    // Several XTF files (or folders of them) as one survey in time order; one path as above.
    bool Open(const std::vector<std::string>& paths, std::string* why);
    CSurveyDataManager& DataManager() { return *m_dm; }
    // The name a data file is known by to the operator: its XTF file's for XTF input.
    std::string ShownName(const std::string& dataFile) const;
    // Before Open: XTF input's port channel taken near range first (else far range first).
    void SetXtfPortNearFirst(bool nearFirst) { m_portNearFirst = nearFirst; }
    // What of this survey path is ("an XTF file the survey was made from", "a data file of the
    // survey"); empty when it is none of its files.
    std::string WhatOwnFile(const std::string& path);
    // What the opening told that did not stop it (data files skipped and the like), one line each.
    const std::vector<std::string>& Notes() const { return m_notes; }
    // Opens the command's survey, says what the opening told (a count each), and gives the
    // data files --files names, every one without it. False with the reason, in one line.
    bool OpenFiles(Invocation& invocation, std::vector<XTFConversionEntry>* files, std::string* why);
    // The indexes of the named data files among names (as listed); all of them when wanted is
    // empty. False with the reason for a name not listed.
    static bool Select(const std::vector<std::string>& names, const std::vector<std::string>& wanted,
                       std::vector<int>* chosen, std::string* why);

private:
    // XTF files (one, or a folder's) made into a survey in a folder of the object's own: its
    // document, and what the reading told. False with the reason.
    bool OpenXtf(const std::vector<std::string>& paths, std::string* document, std::vector<std::string>* notes,
                 std::string* why);
    // A note for each data file whose last bytes are no whole packet (a recording cut off).
    void NoteCutShort();

    std::vector<std::string> m_told;   // every box, one line each
    std::vector<std::string> m_notes;
    std::unique_ptr<CSurveyDataManager> m_dm;
    // XTF input is played from a survey made of it here, removed with the object.
    std::string m_xtfFolder;
    std::map<std::string, std::string> m_xtfNames;   // data file -> its XTF file
    bool m_portNearFirst = false;
};

// The files a command writes under PATH, landed as every export lands them (CExportLanding):
// a failure, a cancel or a kill leaves no half file and nothing new under PATH. A file
// already there is replaced only with --force.
class Output {
public:
    // survey: the one the command read, whose files (and the data file or XTF files read) it
    // never replaces, as it never replaces those of a survey whose document lies where it writes.
    explicit Output(const Invocation& invocation, OpenedSurvey* survey = nullptr);
    // Another survey the command read, kept as the first.
    void AlsoRead(OpenedSurvey* survey) { m_surveys.push_back(survey); }
    // Whatever was not committed is taken away again, and a folder made for it.
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // PATH as a folder, made when missing; false with the reason.
    bool UseFolder(const std::string& folder, std::string* why);
    // False with the reason when the file may not be written: it is a survey's own file,
    // something of its name is there and --force was not given, or it is no file to replace.
    bool MayWrite(const std::string& path, std::string* why) const;
    // A new temporary file beside path, to be renamed path at the commit; false with the
    // system's reason.
    bool Stage(const std::string& path, std::string* temporary, std::string* why);
    // Stage, as the core's writers take it.
    std::function<bool(const std::string&, std::string*, std::string*)> Stager();
    // Puts every staged file in place as one set, saying each with --verbose.
    bool Commit(std::string* why);
    // Says files landed by the core itself, one line each with --verbose.
    void Written(const std::vector<std::string>& paths) const;
    // The folder made stays: the core landed the files in it.
    void Keep() { m_committed = true; }

private:
    const Invocation& m_invocation;
    std::vector<OpenedSurvey*> m_surveys;
    CExportLanding m_landing;
    mutable std::vector<std::filesystem::path> m_swept;   // folders cleared of killed runs' files
    std::string m_madeFolder;
    bool m_committed = false;
};

// A bar on stderr when stderr is a terminal and --quiet was not given.
class Progress {
public:
    explicit Progress(const Invocation& invocation);
    ~Progress();
    void Show(long long done, long long total);
    // Show, as the core's writers take it: they are never cancelled from here.
    std::function<bool(int, int)> Reporter();
    // Show, as the plan's measuring takes it.
    std::function<void(long long, long long)> Hearer();

private:
    bool m_shown;
    int m_last = -1;
};

} // namespace exportcli
