#pragma once
// How every export puts its files in place, from a menu or the command line: each file written
// whole into a hidden temporary beside its name (".NAME.TAG-N.part", TAG as RunTag gives it,
// made new with the mode the user's umask gives a new file), flushed, and renamed over its name
// only when every file of the export is whole, the set as one, in one folder. Temporaries and
// unfinished landings that a killed run left are cleared away by the next export into the same
// folder. No widgets.
#include <string>
#include <vector>

class CExportLanding {
public:
    CExportLanding() = default;
    // Whatever did not land is taken away.
    ~CExportLanding();
    CExportLanding(const CExportLanding&) = delete;
    CExportLanding& operator=(const CExportLanding&) = delete;

    // A new, empty temporary beside path for the file's bytes; false with the errno.
    bool Stage(const std::string& path, std::string* temporary, int* error);
    // Every staged file flushed and put in place under its name, the set as one; false with
    // the name that could not take its place and the errno. Nothing lands over a set an
    // earlier run left half replaced that cannot be completed.
    bool Land(std::string* failed, int* error);
    // After a Land that failed: what it says of a set left half replaced, by this run or an
    // earlier one ("the set ... is half replaced ..."); empty when no set is.
    const std::string& HalfReplaced() const { return m_halfReplaced; }
    // Every staged temporary removed; nothing lands.
    void Abandon();
    // The names staged, in order.
    std::vector<std::string> Targets() const;

    // For a signal handler: every temporary of this process that is not landing is unlinked.
    // Async-signal-safe.
    static void RemoveOwnTemporaries() noexcept;
    // Clears the folder of what runs that are gone left there: an unfinished landing is
    // completed (or undone, when its list was not whole), then their temporaries removed.
    // A landing that cannot be completed keeps its journal and what it still names.
    // Returns how many files went.
    static int SweepFolder(const std::string& folder);
    // The sweep of path's folder; then, where a set left half replaced that cannot be completed
    // names the file at path, what a run refused there says of it; empty where none does.
    static std::string HalfReplacedAt(const std::string& path);
    // What the names of a run's files carry to tell whose they are: the machine, the process
    // id and when that process started ("00000000" for one that is not running).
    static std::string RunTag(long pid);
    // Whether the run a tag of RunTag's form names is over: on this machine its process is gone,
    // or is another process under the same id; a run that could not read its own start is over
    // once no process runs under its id. This run, a run of another machine (which cannot be
    // seen from here) and what is no such tag are not over.
    static bool RunOver(const std::string& tag);

private:
    struct Staged {
        std::string path;
        std::string temporary;
        void* slot;   // its entry in the list a signal handler walks
    };
    std::string WriteJournal(int dirfd, int* error) const;

    std::vector<Staged> m_staged;
    bool m_landed = false;
    std::string m_halfReplaced;
};
