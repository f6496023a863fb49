#pragma once
// One tab of the image adjustment window: the histograms of the port and starboard channel of
// the ping its waterfall view stands on, with the colour scale levels on their markers, the
// manual video gains, lock and copy. Every operator change goes to the main frame as the
// view's image adjustment settings; settings shown from the frame are never sent back.
#include "data/SonarRecord.h"
#include "platform/Wnd.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "waterfall/DisplayPing.h"

#include <QWidget>

class CDataManager;
class CHistogramCtrl;
class CSonarElement;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

class CImageAdjustmentDlg : public QWidget, public CWnd {
public:
    static constexpr UINT_PTR kTickTimer = 100;

    explicit CImageAdjustmentDlg(QWidget* parent = nullptr);
    ~CImageAdjustmentDlg() override;

    // Before OnInitDialog: the tab of Waterfall View 2.
    void SetSecondView(bool second) { m_secondView = second; }
    bool IsSecondView() const { return m_secondView; }
    void OnInitDialog();
    void OnTick();

    void ApplySettings(const CImageAdjustmentSettings* settings);
    void ShowSettings();
    void ShowLevels();
    void SendSettings(bool applyToAll);
    void LoadPings(int portEntry, int portId, int stbdEntry, int stbdId);

    // Buttons by id: 1201 apply to all, 1318 reset, 1361 "<--", 1363 "-->", 1365 manual gain,
    // 1370 locked.
    void OnCommand(UINT id);

    CHistogramCtrl* PortHistogram() const { return m_port; }
    CHistogramCtrl* StarboardHistogram() const { return m_starboard; }
    QSlider* GainSlider(bool port) const { return port ? m_portGain : m_stbdGain; }
    QCheckBox* ManualGainBox() const { return m_manualGain; }
    QCheckBox* LockedBox() const { return m_locked; }
    QLabel* LevelText(UINT id) const;
    const CImageAdjustmentSettings& GetSettings() const { return m_settings; }
    bool IsInitialised() const { return m_initialised; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void OnHistogramChanged();
    void OnGainMoved();

    bool m_initialised = false;
    bool m_secondView = false;
    bool m_sendEnabled = true;
    bool m_showing = false;
    CDataManager* m_dm = nullptr;
    const CSonarElement* m_element = nullptr;
    CImageAdjustmentSettings m_settings;
    CWaterfallFeatureSettings m_features;
    CHistogramCtrl* m_port = nullptr;
    CHistogramCtrl* m_starboard = nullptr;
    QLabel* m_levels[4] = {};
    QLabel* m_gainText[2] = {};
    QSlider* m_portGain = nullptr;
    QSlider* m_stbdGain = nullptr;
    QCheckBox* m_manualGain = nullptr;
    QCheckBox* m_locked = nullptr;
};
