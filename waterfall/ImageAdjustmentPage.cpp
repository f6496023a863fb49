/*
 * Edits one waterfall view's processing and palette through two settings groups, m_image and
 * m_palette, which link the controls to the frame. OnSetActive fills the controls, fetches both
 * groups and shows them; user edits are then read back by ReadControls or ReadPalette. Image edits
 * are sent right after reading, while palette edits recolour the preview bar until OnApply sends
 * them. m_updating is raised while code fills the controls, and the handlers whose signals also
 * fire on programmatic changes check it first.
 */
#include "waterfall/ImageAdjustmentPage.h"

#include "app/kit/MessageArgs.h"
#include "res/Resource.h"
#include "waterfall/DisplayParms.h"
#include "waterfall/PaletteDisplayStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Gives the widget an object name built from its number, so 1349 becomes "Control1349", and
// returns the same pointer with its type kept, which lets creation, naming and storing sit in one
// expression.
template <class W>
W* Named(W* w, UINT id)
{
    w->setObjectName(QString("Control%1").arg(id));
    return w;
}

} // namespace

CImageAdjustmentPage::CImageAdjustmentPage()
    : CSettingsPage(IDD_IMAGE_ADJUSTMENT_PAGE, "Waterfall::Image Adjustments")
{
    auto* layout = new QGridLayout(this);
    auto* signal = Named(new QGroupBox("Sonar Signal", this), 1358);
    auto* s = new QGridLayout(signal);
    m_viewRaw = Named(new QCheckBox("View Raw Data", signal), 1349);
    m_viewRaw->setLayoutDirection(Qt::RightToLeft);
    s->addWidget(m_viewRaw, 0, 0, 1, 3);
    s->addWidget(Named(new QLabel("Waterfall Subsample:", signal), 1483), 1, 0);
    m_subSample = Named(new QComboBox(signal), 1442);
    s->addWidget(m_subSample, 1, 1, 1, 2);
    m_manualTvg = Named(new QCheckBox("Manual TVG   ", signal), 1350);
    m_manualTvg->setLayoutDirection(Qt::RightToLeft);
    s->addWidget(m_manualTvg, 2, 0, 1, 3);
    const char* captions[3] = {"Spreading:", "Absorption:", "Offset:"};
    const UINT captionIds[3] = {1355, 1356, 1357};
    const UINT sliderIds[3] = {1163, 1170, 1176};
    const UINT textIds[3] = {1352, 1353, 1354};
    // The index ties the arrays together: slider 0 is spreading, 1 absorption, 2 offset, and
    // ShowImageAdjustment and ReadControls rely on that order. The rows are 3 to 5, between the
    // TVG box and the button in row 6.
    for (int i = 0; i < 3; ++i) {
        s->addWidget(Named(new QLabel(captions[i], signal), captionIds[i]), 3 + i, 0);
        m_sliders[i] = Named(new QSlider(Qt::Horizontal, signal), sliderIds[i]);
        m_sliders[i]->setTickPosition(QSlider::TicksBothSides);
        m_sliders[i]->setTickInterval(10);
        s->addWidget(m_sliders[i], 3 + i, 1);
        m_sliderTexts[i] = Named(new QLabel("0", signal), textIds[i]);
        m_sliderTexts[i]->setAlignment(Qt::AlignCenter);
        s->addWidget(m_sliderTexts[i], 3 + i, 2);
        QObject::connect(m_sliders[i], &QSlider::valueChanged, this, [this] {
            // valueChanged also fires on setValue and on a range change that moves the value.
            // Without this test, showing the first fetched value would run ReadControls while the
            // other two sliders still held old positions, and those would overwrite the fetched
            // settings.
            if (m_updating.IsSet())
                return;
            SetModified(true);
            for (int k = 0; k < 3; ++k)
                m_sliderTexts[k]->setText(QString::number(m_sliders[k]->value()));
            ReadControls();
            SendImageAdjustment(false);
        });
    }
    auto* apply = Named(new QPushButton("Apply To All Data", signal), 1315);
    s->addWidget(apply, 6, 0, 1, 3);
    layout->addWidget(signal, 0, 0);

    auto* colours = Named(new QGroupBox("Color Palette", this), 1359);
    auto* c = new QVBoxLayout(colours);
    m_paletteList = Named(new QListWidget(colours), 1186);
    m_paletteList->setSortingEnabled(true);
    c->addWidget(m_paletteList);
    m_invert = Named(new QCheckBox("Invert Colors", colours), 1351);
    m_invert->setLayoutDirection(Qt::RightToLeft);
    c->addWidget(m_invert);
    layout->addWidget(colours, 0, 1);

    QObject::connect(m_viewRaw, &QCheckBox::clicked, this, [this] { OnProcessingChanged(); });
    QObject::connect(m_subSample, &QComboBox::currentIndexChanged, this, [this] { OnProcessingChanged(); });
    QObject::connect(m_manualTvg, &QCheckBox::clicked, this, [this](bool on) {
        for (QSlider* slider : m_sliders)
            slider->setEnabled(on);
        ReadControls();
        SendImageAdjustment(false);
        SetModified(true);
    });
    QObject::connect(apply, &QPushButton::clicked, this, [this] {
        ReadControls();
        SendImageAdjustment(true);
    });
    // Serves both the list and the invert box. The new choice goes into m_palette and the bar;
    // nothing is sent here. The bar is null until OnInitDialog has run.
    auto paletteChanged = [this] {
        if (m_updating.IsSet())
            return;
        ReadPalette();
        if (m_paletteBar)
            m_paletteBar->SetSettings(&m_palette.Get());
        SetModified(true);
    };
    QObject::connect(m_paletteList, &QListWidget::currentRowChanged, this, paletteChanged);
    QObject::connect(m_invert, &QCheckBox::clicked, this, paletteChanged);
}

CImageAdjustmentPage::~CImageAdjustmentPage() = default;

// Any view other than 0 counts as the second one. Call it before OnInitDialog, which hands m_view
// to the palette bar, and before OnSetActive, which fetches with the messages picked here.
void CImageAdjustmentPage::SetWaterfallView(int view)
{
    m_view = view;
    m_image.UseOneOf<WM_VORN_GETIMAGEADJUSTMENTSETTINGS, WM_VORN_GETIMAGEADJUSTMENTSETTINGS2>(
        view == 0 ? WM_VORN_GETIMAGEADJUSTMENTSETTINGS : WM_VORN_GETIMAGEADJUSTMENTSETTINGS2);
    m_palette.UseOneOf<WM_VORN_GETPALETTESETTINGS, WM_VORN_GETPALETTESETTINGS2>(
        view == 0 ? WM_VORN_GETPALETTESETTINGS : WM_VORN_GETPALETTESETTINGS2);
    SetTitle(view == 0 ? "Waterfall View 1::Image Adjustments" : "Waterfall View 2::Image Adjustments");
}

bool CImageAdjustmentPage::OnInitDialog()
{
    m_paletteBar = new CPaletteDisplayStatic(this);
    m_paletteBar->setObjectName("Control1360");
    // Comes before the calls below because the bar picks its get message by this flag.
    m_paletteBar->SetSecondView(m_view != 0);
    m_paletteBar->CreateBitmap();
    m_paletteBar->Refresh();
    if (auto* grid = static_cast<QGridLayout*>(layout()))
        grid->addWidget(m_paletteBar, 1, 0, 1, 2);
    return true;
}

bool CImageAdjustmentPage::OnSetActive()
{
    SetSheetCaption("Image Adjustment Settings");
    // Has to precede the two Show calls: ShowPalette looks its name up in the filled list, and
    // QSlider clamps to its range, so an offset of -40 would land on 0 in the default range of 0
    // to 99.
    InitControls();
    // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
    m_image.Fetch();
    m_palette.Fetch();
    ShowPalette();
    ShowImageAdjustment();
    return CSettingsPage::OnSetActive();
}

void CImageAdjustmentPage::InitControls()
{
    CFillingFlag::Scope filling(m_updating);
    const QSignalBlocker listBlocker(m_paletteList);
    const QSignalBlocker comboBlocker(m_subSample);
    m_paletteList->clear();
    std::string name;
    for (int i = 0; CDisplayParms::GetPaletteName(name, i); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(name));
        // The list sorts by name, so a row number says nothing about the palette; its index
        // travels with the item for ReadPalette to pick up.
        item->setData(Qt::UserRole, i);
        m_paletteList->addItem(item);
    }
    m_subSample->clear();
    m_subSample->addItem("Peak Detect", 0);
    m_subSample->addItem("Average", 1);
    // Sorting puts "Average" in row 0 although its value is 1, which is why the code goes through
    // findData and currentData instead of the row.
    m_subSample->model()->sort(0);
    m_sliders[0]->setRange(0, 100);
    m_sliders[1]->setRange(0, 100);
    m_sliders[2]->setRange(-100, 100);
    for (QSlider* slider : m_sliders)
        slider->setEnabled(m_image.Get().ManualTVG);
}

void CImageAdjustmentPage::ShowPalette()
{
    CFillingFlag::Scope filling(m_updating);
    std::string name;
    if (CDisplayParms::GetPaletteName(name, m_palette.Get().PaletteIndex)) {
        const auto found = m_paletteList->findItems(QString::fromStdString(name), Qt::MatchExactly);
        if (!found.isEmpty())
            m_paletteList->setCurrentItem(found.front());
    }
    m_invert->setChecked(m_palette.Get().InvertPalette);
    if (m_paletteBar)
        m_paletteBar->SetSettings(&m_palette.Get());
}

void CImageAdjustmentPage::ShowImageAdjustment()
{
    CFillingFlag::Scope filling(m_updating);
    const QSignalBlocker comboBlocker(m_subSample);
    CImageAdjustmentSettings& image = m_image.Get();
    image.Validate();
    m_viewRaw->setChecked(image.ViewRawData);
    const int item = m_subSample->findData(image.SubSampleType);
    if (item >= 0)
        m_subSample->setCurrentIndex(item);
    m_manualTvg->setChecked(image.ManualTVG);
    const int values[3] = {image.ManualTVGSpreading, image.ManualTVGAbsorption, image.ManualTVGOffset};
    for (int i = 0; i < 3; ++i) {
        m_sliders[i]->setValue(values[i]);
        m_sliderTexts[i]->setText(QString::number(values[i]));
        m_sliders[i]->setEnabled(image.ManualTVG);
    }
}

void CImageAdjustmentPage::ReadControls()
{
    CImageAdjustmentSettings& image = m_image.Get();
    image.ViewRawData = m_viewRaw->isChecked();
    // A combo without a selection has index -1, and its empty data would turn the type into 0.
    if (m_subSample->currentIndex() >= 0)
        image.SubSampleType = m_subSample->currentData().toInt();
    image.ManualTVG = m_manualTvg->isChecked();
    image.ManualTVGSpreading = m_sliders[0]->value();
    image.ManualTVGAbsorption = m_sliders[1]->value();
    image.ManualTVGOffset = m_sliders[2]->value();
    image.Validate();
}

void CImageAdjustmentPage::ReadPalette()
{
    if (QListWidgetItem* item = m_paletteList->currentItem())
        m_palette.Get().PaletteIndex = item->data(Qt::UserRole).toInt();
    m_palette.Get().InvertPalette = m_invert->isChecked();
}

void CImageAdjustmentPage::OnProcessingChanged()
{
    if (m_updating.IsSet())
        return;
    ReadControls();
    SendImageAdjustment(false);
    SetModified(true);
}

void CImageAdjustmentPage::SendImageAdjustment(bool applyToAll)
{
    m_image.Send(applyToAll ? 1 : 0);
}

void CImageAdjustmentPage::SendPalette()
{
    m_palette.Send();
}

bool CImageAdjustmentPage::OnApply()
{
    // A page that was not created still has its constructor defaults in the controls, and reading
    // them would replace the settings with zeros and unchecked boxes.
    if (IsCreated()) {
        ReadPalette();
        SendPalette();
        ReadControls();
        SendImageAdjustment(false);
    }
    return CSettingsPage::OnApply();
}
