/*
 * Gathers the format, targets, file and layers of an export and runs the writing on a worker while
 * the bar and Cancel stay live. Options and OutputPath read the widgets afresh at each call, so a
 * change of format and the export itself follow the same rules. OnExport goes in a fixed order: a
 * file name, the check against the survey's own files, the question before replacing, the writing,
 * the message. It takes path and options out of the widgets before the worker starts, and progress
 * comes back through two atomics.
 */
#include "mosaic/ExportTargetsDlg.h"

#include "app/kit/FileFilters.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "mosaic/MosaicCoverage.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/OwnFiles.h"
#include "platform/Wnd.h"
#include "settings/AltitudeSourceSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The combo box is filled in this order and Options turns its index back into a format through the
// same array, so the two must stay in step.
constexpr TargetFormat kFormats[] = {TargetFormat::Csv,     TargetFormat::Kml,        TargetFormat::Kmz,
                                     TargetFormat::GeoJson, TargetFormat::GeoPackage, TargetFormat::Shapefile};

} // namespace

CExportTargetsDlg::CExportTargetsDlg(QWidget* parent, CDataManager* dm) : QDialog(parent), m_dataManager(dm)
{
    setWindowTitle("Export Targets");

    // The Event Window adds what it has selected as the frame relays the question.
    if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd()) {
        // SendMessage returns after the message was handled, so the answer can be written into a
        // local. Without a main window or an answer the selection stays empty.
        TMarkerSelection selection;
        main->SendMessage(WM_VORN_GETSELECTEDMARKERS, MsgW<WM_VORN_GETSELECTEDMARKERS>(&selection));
        m_selection = selection.ids;
    }

    m_format = new QComboBox(this);
    for (TargetFormat f : kFormats)
        m_format->addItem(QString::fromUtf8(CTargetExport::FormatName(f)));
    m_every = new QRadioButton("Every target of the survey", this);
    m_selected = new QRadioButton(QString::fromUtf8(platform::Format("Targets selected in the Event Window (%zu)",
                                                                     m_selection.size())),
                                  this);
    m_every->setChecked(true);
    m_selected->setEnabled(!m_selection.empty());
    m_path = new QLineEdit(this);
    auto* browse = new QPushButton("Browse...", this);
    // Qt makes a dialog's push buttons auto-default, so Enter in the path box could otherwise open
    // the file dialog.
    browse->setAutoDefault(false);
    m_formulas = new QCheckBox("Keep cells that begin with =, +, - or @ from being read as formulas", this);
    m_tracks = new QCheckBox("Towfish and boat tracks as lines", this);
    m_coverage = new QCheckBox("The swath covered as polygons", this);

    auto* file = new QHBoxLayout;
    file->addWidget(m_path, 1);
    file->addWidget(browse);
    auto* which = new QVBoxLayout;
    which->addWidget(m_every);
    which->addWidget(m_selected);
    auto* form = new QFormLayout;
    form->addRow("Format:", m_format);
    form->addRow("Targets:", which);
    form->addRow("File:", file);
    form->addRow(QString(), m_formulas);
    form->addRow(QString(), m_tracks);
    form->addRow(QString(), m_coverage);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    auto* buttons = new QDialogButtonBox(this);
    m_export = buttons->addButton("Export", QDialogButtonBox::AcceptRole);
    m_close = buttons->addButton(QDialogButtonBox::Close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);

    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // The button box's accepted signal is not connected: the dialog closes only once OnExport has
    // written, and stays open after a refusal, a failure or a cancel.
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (OnExport())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The combo box was filled before its signal was connected, so the check boxes are set for the
    // first format here.
    OnFormatChanged();
}

TargetExportOptions CExportTargetsDlg::Options() const
{
    TargetExportOptions options;
    const int i = m_format->currentIndex();
    // currentIndex is -1 when nothing is chosen; that falls back to the first format.
    options.format = kFormats[i >= 0 && i < static_cast<int>(std::size(kFormats)) ? i : 0];
    // A disabled box keeps its tick, so each tick counts only where the format takes it: tick the
    // formula box under CSV, change to KML, and guardFormulas is false.
    options.guardFormulas = options.format == TargetFormat::Csv && m_formulas->isChecked();
    options.tracks = CTargetExport::TakesTracks(options.format) && m_tracks->isChecked();
    options.coverage = CTargetExport::TakesTracks(options.format) && m_coverage->isChecked();
    if (m_selected->isChecked())
        options.only = m_selection;
    return options;
}

// Adds the format's extension unless the name already ends in it, whatever the case of its
// letters. With the extension csv, "a" gives "a.csv", "a.CSV" stays and "a.txt" gives "a.txt.csv".
// A blank box gives an empty path, which OnExport takes as no file chosen.
std::string CExportTargetsDlg::OutputPath() const
{
    std::string path = m_path->text().trimmed().toStdString();
    if (path.empty())
        return path;
    const std::string ext = std::string(".") + CTargetExport::FormatExtension(Options().format);
    std::string have = fs::path(path).extension().string();
    for (char& c : have)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return have == ext ? path : path + ext;
}

void CExportTargetsDlg::OnFormatChanged()
{
    const TargetFormat format = Options().format;
    m_formulas->setEnabled(format == TargetFormat::Csv);
    m_tracks->setEnabled(CTargetExport::TakesTracks(format));
    m_coverage->setEnabled(CTargetExport::TakesTracks(format));
    // The file keeps its name under the new format's extension.
    const QString text = m_path->text().trimmed();
    if (!text.isEmpty()) {
        fs::path p(text.toStdString());
        // Only an extension belonging to one of the formats is exchanged: "line.2" keeps its ".2",
        // and OutputPath adds the new extension behind it.
        for (TargetFormat f : kFormats)
            if (p.extension() == std::string(".") + CTargetExport::FormatExtension(f))
                p.replace_extension(CTargetExport::FormatExtension(format));
        m_path->setText(QString::fromStdString(p.string()));
    }
}

void CExportTargetsDlg::OnBrowse()
{
    const TargetFormat format = Options().format;
    const std::string name = CTargetExport::FormatName(format);
    const std::string ext = CTargetExport::FormatExtension(format);
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::SaveFile;
    request.title = "Export Targets";
    request.fileName = m_path->text().isEmpty() ? "targets." + ext : m_path->text().toStdString();
    request.filter = filefilter::One(name, ext);
    request.defaultExtension = "." + ext;
    const std::vector<std::string> chosen = platform::ShowFileDialog(request);
    if (!chosen.empty())
        m_path->setText(QString::fromStdString(chosen.front()));
}

// Escape and the title bar's close button come here too. While writing, the dialog must stay open,
// as OnExport still holds the source and the result on its stack; it returns by itself once the
// worker has stopped.
void CExportTargetsDlg::reject()
{
    // Closing the window while writing cancels the writing first; nothing of it lands.
    if (m_worker.IsRunning())
        m_worker.Cancel();
    else
        QDialog::reject();
}

bool CExportTargetsDlg::OnExport()
{
    // Export with a blank box asks for the file first; if that is given up too, the path is still
    // empty and the message below follows.
    if (m_path->text().trimmed().isEmpty())
        OnBrowse();
    const std::string path = OutputPath();
    if (path.empty()) {
        platform::AfxMessageBox("Please choose the file to write.", platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return false;
    }
    const TargetExportOptions options = Options();
    std::error_code ec;
    // The survey's own files are never offered for replacing.
    for (const std::string& file : CTargetExport::OutputFiles(path, options))
        if (const std::string why = m_dataManager ? WhyOwnFileKept(*m_dataManager, file, "the targets") : "";
            !why.empty()) {
            platform::AfxMessageBox(why + ". Please choose another name.", platform::MB_OK | platform::MB_ICONEXCLAMATION);
            return false;
        }
    for (const std::string& file : CTargetExport::OutputFiles(path, options)) {
        // With ec the test does not throw; a file that cannot be looked up counts as absent.
        if (!fs::exists(file, ec))
            continue;
        if (platform::AfxMessageBox(platform::Format("\"%s\" already exists.\nDo you want to replace it?", file.c_str()),
                                    platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
            return false;
        // One question serves the whole set: after a yes to the first file found, the others are
        // not asked about.
        break;
    }

    // The swath is placed with the altitude used, as the altitude source chooses it.
    MosaicOptions placing;
    // Without a main window, or when its settings cannot be copied, placing keeps its defaults.
    if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd()) {
        CAltitudeSourceSettings altitude;
        if (altitude.CopyFrom(
                MsgResult<WM_VORN_GETALTITUDESOURCESETTINGS>(main->SendMessage(WM_VORN_GETALTITUDESOURCESETTINGS)))) {
            placing.altitudeSource = altitude.GetSource();
            placing.trackParams = altitude.TrackParams();
        }
    }
    CMosaicTargetSource source(m_dataManager, placing);
    TargetExportResult result;
    // The button box is left enabled because disabling a parent disables its children, Cancel
    // among them. Export sits in the same box and is disabled by itself below.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != m_progress && !w->isAncestorOf(m_close))
            w->setEnabled(false);
    m_export->setEnabled(false);
    const QString close = m_close->text();
    m_close->setText("Cancel");
    m_done = 0;
    m_count = 0;
    m_progress->setValue(0);
    int error = 0;
    // The locals are captured by reference, which holds because Run comes back only when the
    // writing is over. The first function runs on the writing thread and must leave the widgets
    // alone; the second moves the bar.
    const bool ran = m_worker.Run(
        [&] {
            result = CTargetExport(source, options).Write(path, [this](int done, int count) {
                if (m_progressHook)
                    m_progressHook(done, count);
                m_count = count;
                m_done = done;
                // Cancel reaches the writing through this answer, so it takes effect at the next
                // report and not at once.
                return !m_worker.Cancelled();
            });
        },
        [this](double) {
            // Qt shows a range of 0 to 0 as a busy bar, so the maximum is at least 1, also before
            // the first report.
            m_progress->setRange(0, std::max(m_count.load(), 1));
            m_progress->setValue(m_done.load());
        },
        &error);
    // Write never ran in this case, so the result is filled in here and takes the same way out as
    // a failed writing.
    if (!ran) {
        result.ok = false;
        result.error = platform::Format("no thread could be started for it (%s)", std::strerror(error));
    }
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->setEnabled(true);
    m_export->setEnabled(true);
    m_close->setText(close);
    // The loop above enabled everything, so the limits are put back: no choice of an empty
    // selection, and no boxes the format does not take.
    m_selected->setEnabled(!m_selection.empty());
    OnFormatChanged();
    m_progress->setValue(result.ok ? m_progress->maximum() : 0);
    // Asked before ok, so that a stop by the operator is not told as a failure.
    if (result.cancelled) {
        platform::AfxMessageBox(CTargetExport::kCancelled, platform::MB_OK | platform::MB_ICONINFORMATION);
        return false;
    }
    if (!result.ok) {
        platform::AfxMessageBox(platform::Format("Failed to export the targets: %s.", result.error.c_str()),
                                platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    std::string text = platform::Format("%d %s written to \"%s\".", result.targets,
                                        result.targets == 1 ? "target" : "targets", path.c_str());
    for (const std::string& note : result.Notes(options.format))
        text += "\n" + note;
    platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONINFORMATION);
    return true;
}
