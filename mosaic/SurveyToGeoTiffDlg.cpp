/*
 * Gathers the operator's choices for a mosaic, checks them, and drives CSurveyToGeoTIFF on a
 * worker thread while the dialog stays responsive. The constructor only builds the controls;
 * OnInitDialog must then succeed, since it finds the data manager, lists the files and loads the
 * stored choices and the main window's display settings. OnWrite is the main path: it validates
 * the inputs, stores the choices, opens the other surveys, wraps each data manager as a source and
 * hands the exporter to RunExport. RunExport and OnCancel meet through m_writing and m_worker:
 * while m_writing is set, cancelling stops the export instead of closing the dialog.
 */
#include "mosaic/SurveyToGeoTiffDlg.h"
#include "mosaic/JoinedXtfSource.h"

#include "app/kit/FileFilters.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/kit/Utilities.h"
#include "formats/XtfWriter.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "recording/OwnFiles.h"
#include "recording/Survey.h"
#include "settings/AltitudeSourceSettings.h"
#include "settings/PaletteSettings.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
#include "settings/RegistryString.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Registry key that OnInitDialog reads the choices from and Store writes them to; both must use
// the same one or the choices are not found again.
const char* const kKey = "SurveyToGeoTIFF";

} // namespace

// Builds and wires the controls but fills none from the survey or the registry; that waits for
// OnInitDialog. The object names let a control be found by name.
CSurveyToGeoTIFFDlg::CSurveyToGeoTIFFDlg(QWidget* parent, CDataManager* dm) : QDialog(parent), m_dataManager(dm)
{
    setWindowTitle("Survey to GeoTIFF");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Files to Mosaic:", this));
    m_files = new QListWidget(this);
    m_files->setObjectName("Files");
    layout->addWidget(m_files);
    layout->addWidget(new QLabel("Other Surveys in the Mosaic:", this));
    m_surveys = new QListWidget(this);
    m_surveys->setObjectName("Surveys");
    layout->addWidget(m_surveys);
    m_addSurvey = new QPushButton("Add Survey...", this);
    m_addSurvey->setObjectName("AddSurvey");
    // QDialog makes push buttons auto-default, so Enter in a text field would press one. Turning
    // it off on every button keeps Enter in the resolution or output field from starting a write
    // or a browse.
    m_addSurvey->setAutoDefault(false);
    connect(m_addSurvey, &QPushButton::clicked, this, [this] { OnAddSurvey(); });
    layout->addWidget(m_addSurvey);

    auto* grid = new QGridLayout;
    int row = 0;
    grid->addWidget(new QLabel("Resolution (m per pixel):", this), row, 0);
    m_resolution = new QLineEdit(this);
    m_resolution->setObjectName("Resolution");
    grid->addWidget(m_resolution, row, 1);
    m_automatic = new QCheckBox("Automatic", this);
    m_automatic->setObjectName("Automatic");
    // A typed resolution counts only while Automatic is off, so the field follows the box.
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) { m_resolution->setEnabled(!on); });
    grid->addWidget(m_automatic, row++, 2);
    grid->addWidget(new QLabel("Picture:", this), row, 0);
    m_picture = new QComboBox(this);
    m_picture->setObjectName("Picture");
    // ReadOptions and Store work with the index, not the text: 0 is grey, 1 the palette.
    // Reordering the items would change what a stored choice means.
    m_picture->addItem("Grey");
    m_picture->addItem("Waterfall palette");
    grid->addWidget(m_picture, row++, 1, 1, 2);
    grid->addWidget(new QLabel("Where pings overlap:", this), row, 0);
    m_overlap = new QComboBox(this);
    m_overlap->setObjectName("Overlap");
    // ReadOptions casts the index straight to MosaicOverlap, so these items must stay in that
    // enum's order, and the clamps to 0..3 must grow with them.
    m_overlap->addItem("Newest");
    m_overlap->addItem("Brightest");
    m_overlap->addItem("Mean");
    m_overlap->addItem("Better look");
    grid->addWidget(m_overlap, row++, 1, 1, 2);
    grid->addWidget(new QLabel("Brightness:", this), row, 0);
    m_brightness = new QComboBox(this);
    m_brightness->setObjectName("Brightness");
    // Index 0 selects MosaicNormalize::GrazingAngle and index 1 MosaicNormalize::None.
    m_brightness->addItem("The seabed's: the sonar's pattern and gains taken out");
    m_brightness->addItem("As the image adjustment makes it");
    grid->addWidget(m_brightness, row++, 1, 1, 2);
    grid->addWidget(new QLabel("Output File:", this), row, 0);
    m_output = new QLineEdit(this);
    m_output->setObjectName("Output");
    grid->addWidget(m_output, row, 1);
    m_browse = new QPushButton("Browse...", this);
    m_browse->setObjectName("Browse");
    m_browse->setAutoDefault(false);
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    grid->addWidget(m_browse, row++, 2);
    layout->addLayout(grid);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName("Progress");
    // The bar counts thousandths: a reported fraction of 0.25 shows as 250.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_write = new QPushButton("Write", this);
    m_write->setObjectName("Write");
    m_write->setAutoDefault(false);
    connect(m_write, &QPushButton::clicked, this, [this] { OnWrite(); });
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName("Cancel");
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    buttons->addWidget(m_write);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
}

CSurveyToGeoTIFFDlg::~CSurveyToGeoTIFFDlg() = default;

// Call after construction and before use. A false return leaves the lists and fields unfilled.
// Without a main window a data manager given to the constructor still works, and the image,
// palette and altitude settings keep their member defaults.
bool CSurveyToGeoTIFFDlg::OnInitDialog()
{
    CWnd* main = GetMainWindow();
    const bool haveMain = main && main->GetSafeHwnd();
    // A data manager given to the constructor wins; the main window is asked only when there is
    // none.
    if (!m_dataManager && haveMain)
        m_dataManager = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
    if (!m_dataManager)
        return false;
    m_files->clear();
    std::string folder;
    // The data file's index travels with its row as user data, so CheckedFiles can return survey
    // indexes rather than row numbers. Files start ticked.
    auto add = [this](const std::string& name, int index) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), m_files);
        item->setData(Qt::UserRole, index);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    };
    // A survey lists each of its data files, a stream file just itself as index 0. With any other
    // source type the list stays empty, and OnWrite then stops at its request for at least 1 file.
    if (m_dataManager->GetSourceType() == SourceType::Survey) {
        for (int i = 0; i < m_dataManager->GetFileCount(); ++i)
            add(m_dataManager->GetFileName(static_cast<unsigned>(i)), i);
        folder = m_dataManager->GetSurveyFolder();
    } else if (m_dataManager->GetSourceType() == SourceType::StreamFile) {
        add(GetFileNameFromPath(m_dataManager->GetStreamFilePath()), 0);
        folder = fs::path(m_dataManager->GetStreamFilePath()).parent_path().string();
    }
    // Processed as Waterfall View 1 shows its pings.
    if (haveMain) {
        // A null reply leaves the default adjustment in place; otherwise the settings are copied,
        // so later changes in the main window do not reach this dialog.
        if (const CImageAdjustmentSettings* a =
                MsgResult<WM_VORN_GETIMAGEADJUSTMENTSETTINGS>(main->SendMessage(WM_VORN_GETIMAGEADJUSTMENTSETTINGS)))
            m_imageAdjustment = *a;
        if (const CPaletteSettings* p = MsgResult<WM_VORN_GETPALETTESETTINGS>(main->SendMessage(WM_VORN_GETPALETTESETTINGS))) {
            m_paletteIndex = p->PaletteIndex;
            m_invertPalette = p->InvertPalette;
        }
        // Placed with the altitude used, as the altitude source chooses it.
        CAltitudeSourceSettings altitude;
        // The source and the bottom-tracking parameters are taken together, and only when the copy
        // succeeds; otherwise the altimeter stays the source.
        if (altitude.CopyFrom(MsgResult<WM_VORN_GETALTITUDESOURCESETTINGS>(main->SendMessage(WM_VORN_GETALTITUDESOURCESETTINGS)))) {
            m_altitudeSource = altitude.GetSource();
            m_trackParams = altitude.TrackParams();
        }
    }
    m_automatic->setChecked(CRegistryDword(RegistryPath(kKey, "Automatic Resolution"), 1, true) != 0);
    // The toggled signal fires only when the box changes, so the field's state is set here as well
    // rather than left to the signal.
    m_resolution->setEnabled(!m_automatic->isChecked());
    m_resolution->setText(QString::fromStdString(std::string(CRegistryString(RegistryPath(kKey, "Resolution"), "0.1"))));
    // The registry may hold any number, so it is clamped to the items there are: 7 becomes 1, and
    // 0xFFFFFFFF, which turns into -1 as an int, becomes 0.
    m_picture->setCurrentIndex(std::clamp(static_cast<int>(CRegistryDword(RegistryPath(kKey, "Picture"), 0, true)), 0, 1));
    // With nothing stored the default is 3, "Better look".
    m_overlap->setCurrentIndex(std::clamp(static_cast<int>(CRegistryDword(RegistryPath(kKey, "Overlap"), 3, true)), 0, 3));
    m_brightness->setCurrentIndex(
        std::clamp(static_cast<int>(CRegistryDword(RegistryPath(kKey, "Brightness"), 0, true)), 0, 1));
    // The suggested name lies in the folder of the source: mosaic.tif for a survey, while a stream
    // file line7.xtf gives line7_mosaic.tif.
    const std::string name = m_dataManager->GetSourceType() == SourceType::Survey
                                 ? std::string("mosaic.tif")
                                 : fs::path(m_dataManager->GetStreamFilePath()).stem().string() + "_mosaic.tif";
    m_output->setText(QString::fromStdString((fs::path(folder) / name).string()));
    return true;
}

// Starts from default options and overwrites only what the controls decide. On false the options
// are partly filled and must not be used; the caller shows why.
bool CSurveyToGeoTIFFDlg::ReadOptions(MosaicOptions* options, std::string* why) const
{
    *options = MosaicOptions();
    options->imageAdjustment = m_imageAdjustment;
    options->altitudeSource = m_altitudeSource;
    options->trackParams = m_trackParams;
    options->overlap = static_cast<MosaicOverlap>(std::clamp(m_overlap->currentIndex(), 0, 3));
    options->normalize = m_brightness->currentIndex() == 1 ? MosaicNormalize::None : MosaicNormalize::GrazingAngle;
    // For grey the palette fields keep their MosaicOptions defaults; the palette index read from
    // the main window is used only for the second item.
    if (m_picture->currentIndex() == 1) {
        options->palette = m_paletteIndex;
        options->invertPalette = m_invertPalette;
    }
    // With Automatic ticked the resolution keeps its default and the text in the field is not
    // checked.
    if (!m_automatic->isChecked()) {
        const std::string text = m_resolution->text().trimmed().toStdString();
        char* end = nullptr;
        const double r = std::strtod(text.c_str(), &end);
        // The number must fill the whole text, so "0.1m" is refused because parsing stops before
        // the end. Writing !(r > 0) rather than r <= 0 also refuses NaN, and isfinite refuses
        // "inf" and numbers too large for a double.
        if (text.empty() || !end || *end != '\0' || !(r > 0) || !std::isfinite(r)) {
            *why = "The resolution must be a number of metres per pixel above 0.";
            return false;
        }
        options->resolution = r;
    }
    return true;
}

// Returns the data files' indexes in list order: with the first and third of three survey files
// ticked, the result is 0 and 2.
std::vector<int> CSurveyToGeoTIFFDlg::CheckedFiles() const
{
    std::vector<int> files;
    for (int i = 0; i < m_files->count(); ++i)
        if (m_files->item(i)->checkState() == Qt::Checked)
            files.push_back(m_files->item(i)->data(Qt::UserRole).toInt());
    return files;
}

// The keys and defaults must match those OnInitDialog reads. The resolution text is stored even
// while Automatic is ticked, so it is there again when the box is cleared.
void CSurveyToGeoTIFFDlg::Store() const
{
    CRegistryDword(RegistryPath(kKey, "Automatic Resolution"), 1, true) = m_automatic->isChecked() ? 1u : 0u;
    CRegistryString(RegistryPath(kKey, "Resolution"), "0.1") = m_resolution->text().trimmed().toStdString();
    CRegistryDword(RegistryPath(kKey, "Picture"), 0, true) = static_cast<DWORD>(m_picture->currentIndex());
    CRegistryDword(RegistryPath(kKey, "Overlap"), 3, true) = static_cast<DWORD>(m_overlap->currentIndex());
    CRegistryDword(RegistryPath(kKey, "Brightness"), 0, true) = static_cast<DWORD>(m_brightness->currentIndex());
}

// The file dialog opens at the folder and name now in the output field; choosing nothing leaves
// the field as it was.
void CSurveyToGeoTIFFDlg::OnBrowse()
{
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::SaveFile;
    request.title = "GeoTIFF mosaic";
    const fs::path current(m_output->text().toStdString());
    request.directory = current.parent_path().string();
    request.fileName = current.filename().string();
    request.filter = filefilter::kGeoTiff;
    request.defaultExtension = "tif";
    const std::vector<std::string> chosen = platform::ShowFileDialog(request);
    if (!chosen.empty() && !chosen.front().empty())
        m_output->setText(QString::fromStdString(chosen.front()));
}

void CSurveyToGeoTIFFDlg::OnAddSurvey()
{
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::OpenFiles;
    request.title = "Surveys to mosaic with this one";
    request.filter = filefilter::kSurveysAndData;
    for (const std::string& path : platform::ShowFileDialog(request)) {
        const QString name = QString::fromStdString(path);
        // An exact match on the path's text keeps a survey chosen twice from being listed, and so
        // mosaicked, twice.
        if (!path.empty() && m_surveys->findItems(name, Qt::MatchExactly).isEmpty())
            m_surveys->addItem(name);
    }
}

// Each row's text is the full path as chosen, so the list itself is the record of what to open.
std::vector<std::string> CSurveyToGeoTIFFDlg::OtherSurveys() const
{
    std::vector<std::string> paths;
    for (int i = 0; i < m_surveys->count(); ++i)
        paths.push_back(m_surveys->item(i)->text().toStdString());
    return paths;
}

// The checks run from refusal to question: a missing name, then a file of the open survey, then an
// existing file. The first two put the focus back on the output field.
bool CSurveyToGeoTIFFDlg::MayWrite(const std::string& path)
{
    if (path.empty() || fs::is_directory(path)) {
        platform::AfxMessageBox("Please name the GeoTIFF file to write.", platform::MB_OK | platform::MB_ICONEXCLAMATION);
        m_output->setFocus();
        return false;
    }
    // Comes before the replace question, so the operator is never offered the choice of
    // overwriting a file of the open survey.
    const std::string survey = OpenSurveyFile(path);
    if (!survey.empty()) {
        platform::AfxMessageBox(platform::Format("\"%s\" is %s: the mosaic may not replace it. "
                                                 "Please choose another name.",
                                                 path.c_str(), survey.c_str()),
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);
        m_output->setFocus();
        return false;
    }
    // The error_code form of exists reports a failed look-up without throwing. The question is
    // asked only when the file is there.
    std::error_code ec;
    return !fs::exists(path, ec) ||
           platform::AfxMessageBox(platform::Format("\"%s\" already exists.\nDo you want to replace it?", path.c_str()),
                                   platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
}

// The managers go into the caller's vector in list order and must outlive the sources built on
// them. On the first failure the rest are not opened, and the ones already added stay until the
// caller drops the vector.
bool CSurveyToGeoTIFFDlg::OpenOtherSurveys(std::vector<std::unique_ptr<CDataManager>>* others)
{
    // The other surveys are read as an export reads them: nothing written into their folders.
    for (const std::string& other : OtherSurveys()) {
        auto& dm = others->emplace_back(std::make_unique<CDataManager>());
        // The .xvy ending, in all small or all capital letters, marks a survey document; any other
        // path is opened as a single data file.
        const bool opened = other.ends_with(".xvy") || other.ends_with(".XVY")
                                ? dm->OpenSurvey(other, SurveyUse::Export)
                                : dm->OpenStreamFile(other);
        if (!opened) {
            platform::AfxMessageBox(platform::Format("\"%s\" cannot be opened.", other.c_str()),
                                    platform::MB_OK | platform::MB_ICONEXCLAMATION);
            return false;
        }
        // An opened survey may still be being read, so this waits, looking every 2 ms, until the
        // reader has caught up before the next one is opened. Pending sends are served on each
        // turn because this loop holds up the window's thread.
        while (!dm->IsReaderCaughtUp()) {
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

// The exporter, and the sources behind it, must live until this returns. The result is filled on
// the writing thread through a reference and read here only after Run has returned.
void CSurveyToGeoTIFFDlg::RunExport(CSurveyToGeoTIFF& exporter, const std::string& path)
{
    // Set before the worker starts, so that from then on OnCancel cancels the export and OnWrite
    // returns at once.
    m_writing = true;
    EnableInputs(false);
    m_progress->setValue(0);
    MosaicExportResult result;
    int error = 0;
    const bool ran = m_worker.Run(
        [&] {
            // This callback runs on the writing thread, so it touches no widget: it hands the
            // fraction to the worker, whose other callback moves the bar. Returning false once
            // Cancel was pressed makes Write stop at its next progress report.
            result = exporter.Write(path, [this](double done) {
                if (m_progressHook)
                    m_progressHook(done);
                m_worker.Report(done);
                return !m_worker.Cancelled();
            });
        },
        [this](double done) {
            // A value below 0 leaves the bar where it stands.
            if (done >= 0)
                m_progress->setValue(static_cast<int>(done * 1000));
        },
        &error);
    // Write never ran here, so the result is still the default with written false; only its error
    // needs filling, from the number Run gave.
    if (!ran)
        result.error = platform::Format("The mosaic could not be written: no thread could be started for it (%s).",
                                        std::strerror(error));
    // Kept before the message is shown, so GetLastResult already answers for this export while the
    // message is up.
    m_lastResult = result;
    m_writing = false;
    EnableInputs(true);
    // The bar ends full only for a written mosaic; a cancelled or failed one puts it back to 0.
    m_progress->setValue(m_lastResult.written ? m_progress->maximum() : 0);
    platform::AfxMessageBox(CSurveyToGeoTIFF::ResultMessage(m_lastResult),
                            m_lastResult.written ? platform::MB_OK | platform::MB_ICONINFORMATION
                                                 : platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

// Each check returns before the next step, so nothing is opened or written until the files, the
// resolution and the path are accepted.
void CSurveyToGeoTIFFDlg::OnWrite()
{
    if (m_writing || !m_dataManager)
        return;
    const std::vector<int> files = CheckedFiles();
    if (files.empty()) {
        platform::AfxMessageBox("Please select at least 1 file to mosaic.");
        return;
    }
    MosaicOptions options;
    std::string why;
    if (!ReadOptions(&options, &why)) {
        platform::AfxMessageBox(why, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        m_resolution->setFocus();
        return;
    }
    const std::string path = m_output->text().trimmed().toStdString();
    if (!MayWrite(path))
        return;
    // Stored before the other surveys are opened, so the choices are kept even when one cannot be
    // opened or the export fails.
    Store();
    // The order of these declarations matters. Locals are destroyed in reverse, so the exporter
    // and the joined source go before the sources they refer to, and those before the data
    // managers they read.
    std::vector<std::unique_ptr<CDataManager>> others;
    if (!OpenOtherSurveys(&others))
        return;
    std::vector<std::unique_ptr<CDataManagerXTFSource>> sources;
    // The open survey comes first, which is why each.front() below is its source when no other is
    // listed.
    sources.push_back(std::make_unique<CDataManagerXTFSource>(m_dataManager));
    for (const auto& dm : others)
        sources.push_back(std::make_unique<CDataManagerXTFSource>(dm.get()));
    std::vector<CXTFSource*> each;
    for (const auto& source : sources)
        each.push_back(source.get());
    CJoinedXTFSource joined(each);
    // The joined source is used only when there is more than one. The cast gives both branches the
    // same type, so the exporter gets a reference to one of them and not a copy.
    CSurveyToGeoTIFF exporter(each.size() > 1 ? static_cast<CXTFSource&>(joined) : *each.front(), options);
    // A single data file's pings are all its pings; the files ticked are the open survey's, so
    // with other surveys every file of each is taken.
    if (each.size() == 1 && m_dataManager->GetSourceType() == SourceType::Survey &&
        static_cast<int>(files.size()) < m_files->count())
        exporter.LimitToFiles(files);
    RunExport(exporter, path);
}

// Cancel is left out on purpose, as it must stay usable during the writing.
void CSurveyToGeoTIFFDlg::EnableInputs(bool on)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_files, m_surveys, m_addSurvey, m_automatic, m_picture, m_overlap,
                                         m_brightness, m_output, m_browse, m_write})
        w->setEnabled(on);
    // Turning the inputs back on must not open the resolution field while Automatic is ticked.
    m_resolution->setEnabled(on && !m_automatic->isChecked());
}

std::string CSurveyToGeoTIFFDlg::OpenSurveyFile(const std::string& path) const
{
    return WhatOwnFile(*m_dataManager, path);
}

// While writing, this only asks the worker to stop; the dialog stays open and RunExport tells the
// outcome, so closing takes a second press.
void CSurveyToGeoTIFFDlg::OnCancel()
{
    if (m_writing) {
        m_worker.Cancel();
        return;
    }
    // Names the base class because a plain reject() would call the override below, which calls
    // this method again without end.
    QDialog::reject();
}

// QDialog brings Esc and the window's close button here, so they behave just as the Cancel button
// does.
void CSurveyToGeoTIFFDlg::reject()
{
    // Closing the window while writing cancels the writing first.
    OnCancel();
}
