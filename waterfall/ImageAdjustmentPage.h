#pragma once
// The settings page of a waterfall view's image processing and palette; one per view. The
// processing values go to the frame as the operator changes them, the palette on Apply.
// Filling the controls blocks their signals, so nothing the page shows is sent back.
#include "app/kit/PageSettings.h"
#include "app/kit/SettingsPage.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/PaletteSettings.h"

class CPaletteDisplayStatic;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QSlider;

class CImageAdjustmentPage : public CSettingsPage {
public:
    CImageAdjustmentPage();
    ~CImageAdjustmentPage() override;

    // Which view the page edits (0 view 1, else view 2); before the sheet shows it.
    void SetWaterfallView(int view);
    int GetWaterfallView() const { return m_view; }

    bool OnSetActive() override;
    bool OnApply() override;

    const CImageAdjustmentSettings& GetImageSettings() const { return m_image.Get(); }
    const CPaletteSettings& GetPaletteSettings() const { return m_palette.Get(); }
    QCheckBox* ViewRawBox() const { return m_viewRaw; }
    QCheckBox* ManualTvgBox() const { return m_manualTvg; }
    QCheckBox* InvertBox() const { return m_invert; }
    QComboBox* SubSampleBox() const { return m_subSample; }
    QSlider* Slider(int i) const { return m_sliders[i]; }
    QLabel* SliderText(int i) const { return m_sliderTexts[i]; }
    QListWidget* PaletteList() const { return m_paletteList; }
    CPaletteDisplayStatic* PaletteBar() const { return m_paletteBar; }

protected:
    bool OnInitDialog() override;

private:
    void InitControls();
    void ShowPalette();
    void ShowImageAdjustment();
    void ReadControls();
    void ReadPalette();
    void SendImageAdjustment(bool applyToAll);
    void SendPalette();
    void OnProcessingChanged();

    int m_view = 0;
    CPageSettings<WM_VORN_GETIMAGEADJUSTMENTSETTINGS> m_image;
    CPageSettings<WM_VORN_GETPALETTESETTINGS> m_palette;
    CFillingFlag m_updating;
    CPaletteDisplayStatic* m_paletteBar = nullptr;
    QCheckBox* m_viewRaw = nullptr;
    QCheckBox* m_manualTvg = nullptr;
    QCheckBox* m_invert = nullptr;
    QComboBox* m_subSample = nullptr;
    QSlider* m_sliders[3] = {};
    QLabel* m_sliderTexts[3] = {};
    QListWidget* m_paletteList = nullptr;
};
