#pragma once
// What the Survey Lines window offers and how each choice changes the lines: a block made from
// the choices as typed, lines read from and written to files, renamed, moved, reversed,
// deleted, and the line to run chosen. No widgets: the window shows these and sends the lines
// to the frame. Every refusal leaves the lines as they were and says why.
#include "plan/PlanFile.h"
#include "plan/SurveyLines.h"

#include <string>
#include <vector>

class CSurveyLinesSettings;
struct PlanBlockAsk;

// The block part of the window as the operator typed it.
struct SurveyBlockChoices {
    bool areaFromFile = false;
    std::string corners;              // a corner a line (or after a ';'), "LAT, LON" in decimal degrees
    std::string areaFile;
    std::string heading;              // degrees true
    bool spacingFromRange = false;
    std::string spacing;              // metres
    int coverage = 100;               // 100 or 200 %
    std::string allowedCrossTrack;    // metres
    std::string runIn, runOut;        // metres
    std::string prefix;
};

struct SurveyLineRow {
    std::string number, name, length, state;
};

class CSurveyLinesModel {
public:
    static SurveyBlockChoices ChoicesFrom(const CSurveyLinesSettings& settings);
    // The allowed cross-track error typed; false (why says why) for one that is not a
    // distance of zero or more.
    static bool AllowedCrossTrack(const SurveyBlockChoices& choices, double* metres, std::string* why);
    // The spacing the choices give: typed, or worked out from the sonar's range (metres a
    // side) for the coverage with the allowed error. False (why says why) otherwise.
    static bool Spacing(const SurveyBlockChoices& choices, double sonarRange, double* spacing, std::string* why);
    // What the window shows of the spacing: the one used, or why there is none.
    static std::string SpacingText(const SurveyBlockChoices& choices, double sonarRange);

    void SetLines(const TSurveyLines& lines) { m_lines = lines; }
    const TSurveyLines& Lines() const { return m_lines; }
    std::vector<SurveyLineRow> Rows() const;

    // The block replaces the plan (no line active, none run) and the choices go into
    // settings; *spacing is the spacing used.
    bool MakeBlock(const SurveyBlockChoices& choices, double sonarRange, CSurveyLinesSettings* settings,
                   double* spacing, std::string* why);
    // The lines of a file replace the plan.
    bool Import(const std::string& path, std::string* why);
    // The plan as a file in that format; the caller asked before replacing one. Never onto a
    // survey's own file (its plan, line events, document...).
    bool Export(const std::string& path, PlanFormat format, std::string* why) const;
    // Whether the lines may be written to path: false, why naming what the file is, for a
    // survey's own file.
    static bool MayExportTo(const std::string& path, std::string* why);

    bool Rename(int line, const std::string& name, std::string* why);
    bool Move(int from, int to);
    bool Reverse(int line);
    bool Remove(int line);
    // -1: no line is run.
    bool SetActive(int line);

    // The formats lines are written in, as the window lists them, and a path ending as the
    // format's files do.
    static const std::vector<PlanFormat>& Formats();
    static std::string FormatName(PlanFormat format);
    static std::string WithExtension(const std::string& path, PlanFormat format);

private:
    // The choices as the block builder takes them, all but the area, heading and lengths.
    static bool Ask(const SurveyBlockChoices& choices, double sonarRange, PlanBlockAsk* ask, std::string* why);
    void TakePlan(CSurveyPlan plan);

    TSurveyLines m_lines;
};
