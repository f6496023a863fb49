// Every file filter of the program, shown in Qt's own file dialog over a folder holding a file
// for each pattern the filter asks for and one it does not: each choice of the filter lists
// exactly the files it asks for. Qt reads the patterns of a choice from the brackets of its text,
// a pattern to a blank, which is where a filter's Windows form and Qt's part ways.
#include "app/kit/FileFilters.h"
#include "app/kit/QtDialogs.h"
#include "plan/SurveyLinesModel.h"
#include "recording/TargetExport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

// The Windows form's choices: each text and its patterns.
struct Choice {
    std::string text;
    std::vector<std::string> patterns;
};
std::vector<Choice> Choices(const std::string& filter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    std::vector<Choice> out;
    for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
        Choice c{parts[i], {}};
        std::size_t from = 0;
        const std::string& p = parts[i + 1];
        for (std::size_t semi; from <= p.size(); from = semi + 1) {
            semi = std::min(p.find(';', from), p.size());
            c.patterns.push_back(p.substr(from, semi - from));
        }
        out.push_back(c);
    }
    return out;
}

// A file a pattern asks for: "*.geojson" -> "sample.geojson", in lower case as files mostly are.
std::string SampleFor(const std::string& pattern)
{
    if (pattern == "*.*")
        return "noextension";
    std::string name = "sample" + pattern.substr(1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::vector<std::string> EveryFilter()
{
    std::vector<std::string> filters(filefilter::All().begin(), filefilter::All().end());
    for (PlanFormat f : CSurveyLinesModel::Formats())
        filters.push_back(filefilter::One(CSurveyLinesModel::FormatName(f),
                                          CSurveyLinesModel::WithExtension("", f).substr(1)));
    for (TargetFormat f : {TargetFormat::Csv, TargetFormat::Kml, TargetFormat::Kmz, TargetFormat::GeoJson,
                           TargetFormat::GeoPackage, TargetFormat::Shapefile})
        filters.push_back(filefilter::One(CTargetExport::FormatName(f), CTargetExport::FormatExtension(f)));
    return filters;
}

} // namespace

TEST(FileFilters, EveryChoiceOfEveryFilterListsTheFilesItAsksForAndNoOther)
{
    const std::vector<std::string> filters = EveryFilter();
    for (const std::string& filter : filters) {
        SCOPED_TRACE(filter);
        const std::vector<Choice> choices = Choices(filter);
        ASSERT_FALSE(choices.empty());
        testsupport::TempDir dir;
        std::set<std::string> samples{"sample.unasked"};
        for (const Choice& c : choices)
            for (const std::string& p : c.patterns)
                samples.insert(SampleFor(p));
        for (const std::string& name : samples)
            testsupport::WriteFile(dir / name, "x");

        QFileDialog dialog(nullptr, "Filters", QString::fromStdString(dir.path().string()));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilter(QtFileFilter(filter));
        const QStringList shown = dialog.nameFilters();
        ASSERT_EQ(shown.size(), static_cast<qsizetype>(choices.size()));
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            SCOPED_TRACE(choices[i].text);
            dialog.selectNameFilter(shown[static_cast<qsizetype>(i)]);
            // The patterns the dialog took from the choice, matched as its list matches them.
            const QStringList listed = QDir(QString::fromStdString(dir.path().string()))
                                           .entryList(model->nameFilters(), QDir::Files, QDir::Name);
            std::set<std::string> expected;
            for (const std::string& p : choices[i].patterns)
                if (p == "*.*")
                    expected = samples;
                else
                    expected.insert(SampleFor(p));
            std::set<std::string> got;
            for (const QString& name : listed)
                got.insert(name.toStdString());
            EXPECT_EQ(got, expected);
            // The text still says what the choice is.
            EXPECT_TRUE(shown[static_cast<qsizetype>(i)].startsWith(QString::fromStdString(
                choices[i].text.substr(0, choices[i].text.find(" (")))));
        }
    }
}
