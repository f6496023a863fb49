#pragma once
// The "Plotter" settings page: plot centre, vertical range, coverage history, the grid,
// label, boat-icon and swath switches and the chart background. It edits its own copy of the
// plotter settings, fetched from the main frame when it becomes active and sent back on OK.
// While active it follows the navigation so "Use Boat Location" can take the boat's position.
// A centre that does not read as a position, or a range of zero or below, keeps the page open
// with a message.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "data/NavRecord.h"
#include "platform/Wnd.h"
#include "settings/PlotterSettings.h"
#include "settings/UnitSettings.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class CPlotterPage : public CSettingsPage, public CWnd {
public:
    CPlotterPage();
    ~CPlotterPage() override;

    bool OnSetActive() override;
    bool OnApply() override;
    void OnOK() override;

    void ShowSettings();
    // Controls to settings. With report, a position or range that is not valid shows a
    // message and gives false, changing nothing; without, such fields keep their values.
    bool ReadControls(bool report);
    void OnUseBoatLocation();
    void OnConfigure();
    void OnBrowseChartFolder();

    // The chart configuration dialog of charts 1 and 2: edits the settings, true on OK.
    using ChartConfigRunner = std::function<bool(CPlotterSettings* settings, const CUnitSettings& units)>;
    static void SetChartConfigRunner(ChartConfigRunner runner);

    const CPlotterSettings& GetSettings() const { return m_settings.Get(); }
    const CNavRecord& GetBoatPosition() const { return m_boat; }
    QLineEdit* Edit(unsigned id) const;
    QLabel* Label(unsigned id) const;
    QCheckBox* Check(unsigned id) const;
    QComboBox* ChartList() const { return m_chart; }
    QLineEdit* ChartFolderEdit() const { return m_chartFolder; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void ShowPosition(const CLocation& p, const char* exampleFormat);
    void Unsubscribe();

    CPageSettings<WM_VORN_GETPLOTTERSETTINGS> m_settings;
    CUnitSettings m_units;
    CNavRecord m_boat;
    bool m_subscribed = false;
    QLabel* m_latitudeLabel = nullptr;
    QLabel* m_longitudeLabel = nullptr;
    QLabel* m_example = nullptr;
    QLabel* m_rangeUnit = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    QLineEdit* m_range = nullptr;
    QLineEdit* m_hours = nullptr;
    QLineEdit* m_minutes = nullptr;
    QLineEdit* m_seconds = nullptr;
    QCheckBox* m_grid = nullptr;
    QCheckBox* m_labels = nullptr;
    QCheckBox* m_boatIcon = nullptr;
    QCheckBox* m_swath = nullptr;
    QCheckBox* m_mosaic = nullptr;
    QSpinBox* m_mosaicOpacity = nullptr;
    QComboBox* m_chart = nullptr;
    QLineEdit* m_chartFolder = nullptr;
};
