/*
 * Builds the dialog, moves files between its two lists and has the chosen ones converted.
 * OnInitDialog fills the file list from the data manager and the boxes from the stored options;
 * each list entry carries its file index as item data, which sets the order and tells the
 * converter which file is meant. UpdateData(true) has to run before PlannedOutputs or Convert,
 * since those read the option members and not the boxes. OnConvert settles the folder and the
 * operator's answers, then Convert runs the work on m_worker and leaves the outcome in
 * m_lastResult for the closing message.
 */
#include "recording/SurveyToXtfDlg.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/kit/Utilities.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "recording/OwnFiles.h"
#include "recording/Survey.h"
#include "settings/AltitudeSourceSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

QPushButton* Button(QWidget* parent, UINT id, const char* text)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    // The control's id, as decimal text, is its object name, so a control can be looked up by
    // number with findChild.
    b->setObjectName(QString::number(id));
    // In a QDialog a push button is auto-default unless told otherwise, and Enter would then press
    // one of them.
    b->setAutoDefault(false);
    return b;
}

QCheckBox* Check(QWidget* parent, UINT id, const char* text)
{
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(QString::number(id));
    return c;
}

QListWidget* List(QWidget* parent, UINT id)
{
    auto* l = new QListWidget(parent);
    l->setObjectName(QString::number(id));
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The order is InsertSorted's, by file index. Qt's own sorting goes by text and would override
    // the row an item is inserted at.
    l->setSortingEnabled(false);
    return l;
}

} // namespace

// Builds the widgets, wires them up and fills them last. Every widget gets a Qt parent, directly
// or through its group box, so none is deleted by hand.
CSurveyToXTFDlg::CSurveyToXTFDlg(QWidget* parent, CDataManager* dm) : QDialog(parent), m_dataManager(dm)
{
    setWindowTitle("Survey to XTF");
    setObjectName(QString::number(IDD_SURVEY_TO_XTF));

    auto* files = new QGroupBox("File List", this);
    m_fileList = List(files, IDC_XTF_FILE_LIST);
    auto* fileButtons = new QVBoxLayout;
    QPushButton* selectAll = Button(files, IDC_XTF_SELECT_ALL_FILES, "Select All");
    QPushButton* deselectAll = Button(files, IDC_XTF_DESELECT_ALL_FILES, "Deselect All");
    fileButtons->addWidget(selectAll);
    fileButtons->addWidget(deselectAll);
    fileButtons->addStretch();
    auto* filesLayout = new QHBoxLayout(files);
    filesLayout->addLayout(fileButtons);
    filesLayout->addWidget(m_fileList);

    auto* convert = new QGroupBox("Files to Convert", this);
    m_toConvert = List(convert, IDC_XTF_TO_CONVERT);
    auto* convertButtons = new QVBoxLayout;
    QPushButton* clear = Button(convert, IDC_XTF_CLEAR, "Clear");
    QPushButton* add = Button(convert, IDC_XTF_ADD, "Add >>");
    QPushButton* remove = Button(convert, IDC_XTF_REMOVE, "<< Remove");
    QPushButton* selectAllConvert = Button(convert, IDC_XTF_SELECT_ALL_TO_CONVERT, "Select All");
    QPushButton* deselectAllConvert = Button(convert, IDC_XTF_DESELECT_ALL_TO_CONVERT, "Deselect All");
    for (QPushButton* b : {clear, add, remove, selectAllConvert, deselectAllConvert})
        convertButtons->addWidget(b);
    convertButtons->addStretch();
    auto* convertLayout = new QHBoxLayout(convert);
    convertLayout->addLayout(convertButtons);
    convertLayout->addWidget(m_toConvert);

    auto* options = new QGroupBox("Options", this);
    m_tvgBox = Check(options, IDC_XTF_PROCESS_TVG, "Process TVG");
    m_laybackBox = Check(options, IDC_XTF_PROCESS_LAYBACK, "Process Layback");
    m_cableBox = Check(options, IDC_XTF_INCLUDE_CABLE_OUT, "Include Cable Out");
    m_splitBox = Check(options, IDC_XTF_SPLIT_FILES, "Split Files on Power Events");
    m_altitudeBox = Check(options, IDC_XTF_ALTITUDE_USED, "Write the Altitude Used");
    auto* optionsLayout = new QVBoxLayout(options);
    for (QCheckBox* c : {m_tvgBox, m_laybackBox, m_cableBox, m_splitBox, m_altitudeBox})
        optionsLayout->addWidget(c);

    QPushButton* convertButton = Button(this, IDC_XTF_CONVERT, "Convert");
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QString::number(IDC_XTF_PROGRESS));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    QPushButton* exit = Button(this, IDC_XTF_EXIT, "Exit");
    // Kept as a member because Convert renames this button and leaves it enabled while the rest is
    // disabled.
    m_exit = exit;

    auto* actions = new QGridLayout;
    actions->addWidget(convertButton, 0, 0);
    actions->addWidget(m_progress, 0, 1);
    actions->setRowStretch(1, 1);
    actions->addWidget(exit, 2, 1, Qt::AlignRight);

    auto* grid = new QGridLayout(this);
    grid->addWidget(files, 0, 0);
    grid->addWidget(convert, 0, 1);
    grid->addWidget(options, 1, 0);
    grid->addLayout(actions, 1, 1);

    connect(selectAll, &QPushButton::clicked, this, [this] { OnSelectAllFiles(); });
    connect(deselectAll, &QPushButton::clicked, this, [this] { OnDeselectAllFiles(); });
    connect(selectAllConvert, &QPushButton::clicked, this, [this] { OnSelectAllToConvert(); });
    connect(deselectAllConvert, &QPushButton::clicked, this, [this] { OnDeselectAllToConvert(); });
    connect(clear, &QPushButton::clicked, this, [this] { OnClear(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    // The option boxes are wired to clicked, which setChecked does not emit. UpdateData(false) can
    // therefore load the stored options without storing them straight back. Process TVG has no
    // handler: OnConvert picks it up through UpdateData(true).
    connect(m_laybackBox, &QCheckBox::clicked, this, [this] { OnProcessLayback(); });
    connect(m_cableBox, &QCheckBox::clicked, this, [this] { OnIncludeCableOut(); });
    connect(m_splitBox, &QCheckBox::clicked, this, [this] { OnSplitFiles(); });
    connect(m_altitudeBox, &QCheckBox::clicked, this, [this] {
        UpdateData(true);
        CSurveyToXTF::StoreAltitudeUsed(m_altitudeUsed);
    });
    connect(convertButton, &QPushButton::clicked, this, [this] { OnConvert(); });
    connect(exit, &QPushButton::clicked, this, [this] {
        // While a conversion runs this button is the cancel button: it asks the worker to stop and
        // leaves the window open, as Convert is still waiting for the thread to end.
        if (m_worker.IsRunning())
            m_worker.Cancel();
        else
            accept();
    });

    // Comes last because it fills the lists and boxes made above. Without a data manager it
    // returns early and the dialog opens with empty lists.
    OnInitDialog();
}

CSurveyToXTFDlg::~CSurveyToXTFDlg() = default;

// Copies all five options at once, from the boxes to the members when save is true and the other
// way when false. A handler that stores one option thus refreshes the others as well.
void CSurveyToXTFDlg::UpdateData(bool save)
{
    if (save) {
        m_processTvg = m_tvgBox->isChecked();
        m_processLayback = m_laybackBox->isChecked();
        m_includeCableOut = m_cableBox->isChecked();
        m_splitFiles = m_splitBox->isChecked();
        m_altitudeUsed = m_altitudeBox->isChecked();
    } else {
        m_tvgBox->setChecked(m_processTvg);
        m_laybackBox->setChecked(m_processLayback);
        m_cableBox->setChecked(m_includeCableOut);
        m_splitBox->setChecked(m_splitFiles);
        m_altitudeBox->setChecked(m_altitudeUsed);
    }
}

bool CSurveyToXTFDlg::OnInitDialog()
{
    CWnd* main = GetMainWindow();
    const bool haveMain = main && main->GetSafeHwnd();
    // A manager given to the constructor wins; the main window is asked only when there is none.
    if (!m_dataManager && haveMain)
        m_dataManager = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
    if (!m_dataManager)
        return false;

    m_fileList->clear();
    // Remembered for Convert, where a single playback file needs no open survey.
    m_streamMode = m_dataManager->GetSourceType() == SourceType::StreamFile;
    for (const XTFConversionEntry& file : CSurveyToXTF::FilesOf(*m_dataManager))
        InsertSorted(m_fileList, file.fileName, file.fileIndex);
    m_toConvert->clear();

    const CImageAdjustmentSettings* adjustment =
        haveMain ? MsgResult<WM_VORN_GETIMAGEADJUSTMENTSETTINGS>(main->SendMessage(WM_VORN_GETIMAGEADJUSTMENTSETTINGS))
                 : nullptr;
    // A copy, so that planning and converting work on the dialog's own settings. With no
    // adjustment to be had, the member keeps its defaults.
    if (adjustment)
        m_imageAdjustment = *adjustment;
    const XTFConversionOptions stored = CSurveyToXTF::StoredOptions(adjustment);
    // Without the frame's image adjustment the operator's Process TVG stays as it was.
    if (adjustment)
        m_processTvg = stored.processTvg;
    m_processLayback = stored.processLayback;
    m_includeCableOut = stored.includeCableOut;
    m_splitFiles = stored.splitFiles;
    m_altitudeUsed = stored.altitudeUsed;
    // The members were set first and now go to the boxes; calling with true here would overwrite
    // the options just loaded with the state of the boxes.
    UpdateData(false);
    return true;
}

void CSurveyToXTFDlg::InsertSorted(QListWidget* list, const std::string& text, int itemData)
{
    // Starts at the end, for a list with no greater index. With entries 0, 2 and 5 and itemData 3,
    // the loop stops at the 5 and inserts at row 2; an equal index would go after its twin.
    int row = list->count();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toInt() > itemData) {
            row = i;
            break;
        }
    }
    auto* item = new QListWidgetItem(QString::fromStdString(text));
    item->setData(Qt::UserRole, itemData);
    list->insertItem(row, item);
}

bool CSurveyToXTFDlg::CreateFolder(const std::string& path, std::string* why)
{
    return CSurveyToXTF::CreateFolder(path, why);
}

void CSurveyToXTFDlg::MoveSelected(QListWidget* from, QListWidget* to)
{
    // The rows are noted before anything is moved, so that copying and removing work from the same
    // selection.
    std::vector<int> rows;
    for (int i = 0; i < from->count(); ++i)
        if (from->item(i)->isSelected())
            rows.push_back(i);
    for (int r : rows)
        InsertSorted(to, from->item(r)->text().toStdString(), from->item(r)->data(Qt::UserRole).toInt());
    // Removed from the last row up, because taking a row shifts those below it: with rows 1 and 3,
    // taking 1 first would turn 3 into 2. takeItem hands the item over, hence the delete.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        delete from->takeItem(*it);
}

void CSurveyToXTFDlg::OnSelectAllFiles() { m_fileList->selectAll(); }
void CSurveyToXTFDlg::OnDeselectAllFiles() { m_fileList->clearSelection(); }
void CSurveyToXTFDlg::OnSelectAllToConvert() { m_toConvert->selectAll(); }
void CSurveyToXTFDlg::OnDeselectAllToConvert() { m_toConvert->clearSelection(); }
void CSurveyToXTFDlg::OnAdd() { MoveSelected(m_fileList, m_toConvert); }
void CSurveyToXTFDlg::OnRemove() { MoveSelected(m_toConvert, m_fileList); }

void CSurveyToXTFDlg::OnClear()
{
    // Puts all entries back whether selected or not, each at its place by file index. The items
    // are copied, as clear() deletes the ones in this list.
    for (int i = 0; i < m_toConvert->count(); ++i)
        InsertSorted(m_fileList, m_toConvert->item(i)->text().toStdString(),
                     m_toConvert->item(i)->data(Qt::UserRole).toInt());
    m_toConvert->clear();
}

void CSurveyToXTFDlg::OnProcessLayback()
{
    UpdateData(true);
    CSurveyToXTF::StoreProcessLayback(m_processLayback);
}

void CSurveyToXTFDlg::OnIncludeCableOut()
{
    UpdateData(true);
    CSurveyToXTF::StoreIncludeCableOut(m_includeCableOut);
}

void CSurveyToXTFDlg::OnSplitFiles()
{
    UpdateData(true);
    CSurveyToXTF::StoreSplitFiles(m_splitFiles);
}

// For a playback file /d/run/a.dat this gives /d/run/XTF, for a survey folder /d/s it gives
// /d/s/XTF, and without a data manager an empty string. It names the folder without making it.
std::string CSurveyToXTFDlg::OutputFolder() const
{
    if (!m_dataManager)
        return {};
    if (m_dataManager->GetSourceType() == SourceType::StreamFile)
        return (fs::path(m_dataManager->GetStreamFilePath()).parent_path() / "XTF").string();
    return (fs::path(m_dataManager->GetSurveyFolder()) / "XTF").string();
}

std::vector<XTFConversionEntry> CSurveyToXTFDlg::Chosen() const
{
    // Plain values in list order, which is file index order. Convert takes them before the thread
    // starts, so the conversion needs no widget.
    std::vector<XTFConversionEntry> entries;
    for (int i = 0; i < m_toConvert->count(); ++i)
        entries.push_back({m_toConvert->item(i)->data(Qt::UserRole).toInt(), m_toConvert->item(i)->text().toStdString()});
    return entries;
}

// Asks the converter's Plan for the names, so that the questions in OnConvert concern the same
// files a conversion would write. m_splitFiles has to be up to date.
std::vector<std::string> CSurveyToXTFDlg::PlannedOutputs()
{
    std::vector<std::string> names;
    if (!m_dataManager)
        return names;
    // The names hang on Split Files alone.
    XTFConversionOptions options;
    options.splitFiles = m_splitFiles;
    CDataManagerXTFSource source(m_dataManager);
    std::vector<XTFOutputPart> parts;
    CSurveyToXTF(source, m_imageAdjustment, options).Plan(Chosen(), &parts);
    for (const XTFOutputPart& part : parts)
        names.push_back(part.name);
    return names;
}

std::vector<std::string> CSurveyToXTFDlg::ExistingOutputs(const std::string& folder,
                                                          const std::vector<std::string>& planned)
{
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // file in the way.
    std::vector<std::string> there;
    std::error_code ec;
    for (const std::string& name : planned)
        if (fs::exists(fs::symlink_status(fs::path(folder) / name, ec)))
            there.push_back(name);
    return there;
}

int CSurveyToXTFDlg::Convert(const std::string& folder)
{
    // Cleared first, so an early return leaves an empty result and not that of the run before.
    m_lastResult = XTFConversionResult();
    if (!m_dataManager)
        return 0;
    if (!m_streamMode && !m_dataManager->IsSurveyOpen())
        return 0;

    const std::vector<XTFConversionEntry> entries = Chosen();
    CDataManagerXTFSource source(m_dataManager);
    XTFConversionOptions options;
    options.processTvg = m_processTvg;
    options.processLayback = m_processLayback;
    options.includeCableOut = m_includeCableOut;
    options.splitFiles = m_splitFiles;
    options.altitudeUsed = m_altitudeUsed;
    if (CWnd* main = GetMainWindow()) {
        // Without a main window, or when CopyFrom returns false, the altitude source and track
        // parameters keep the defaults of XTFConversionOptions.
        CAltitudeSourceSettings source;
        if (source.CopyFrom(MsgResult<WM_VORN_GETALTITUDESOURCESETTINGS>(main->SendMessage(WM_VORN_GETALTITUDESOURCESETTINGS)))) {
            options.altitudeSource = source.GetSource();
            options.trackParams = source.TrackParams();
        }
    }
    // The pings carry the lines of the plan kept beside the survey; without one it can read
    // (the survey said so as it opened) they carry none.
    if (!m_streamMode)
        options.lineName = CSurveyToXTF::KeptLineNamesFor(*m_dataManager);
    CSurveyToXTF conversion(source, m_imageAdjustment, options);
    // Both are reset before the thread starts, so the bar does not begin with the last run's
    // numbers.
    m_position = 0;
    m_count = 0;
    // What a modal dialog would leave the operator: the bar moves and Exit cancels.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != m_progress && w != m_exit)
            w->setEnabled(false);
    // From here until the text is set back, a press on this button or closing the window cancels
    // the conversion.
    m_exit->setText("Cancel");
    int error = 0;
    const bool ran = m_worker.Run(
        [&] {
            // This callback belongs to the conversion's thread and touches no widget. It leaves
            // its numbers in two atomics, which the next callback puts on the bar. The captures by
            // reference hold because Run comes back after the thread has ended.
            m_lastResult = conversion.Convert(folder, entries, [this](int position, int count) {
                if (m_progressHook)
                    m_progressHook(position, count);
                m_count = count;
                m_position = position;
                // False tells the conversion to stop, so a cancel takes effect at the next report.
                return !m_worker.Cancelled();
            });
        },
        [this](double) {
            // At least 1, because Qt shows a range of 0 to 0 as a busy bar without a position,
            // which is what a count still at 0 would give.
            m_progress->setRange(0, std::max(m_count.load(), 1));
            m_progress->setValue(m_position.load());
        },
        &error);
    // Done whether or not the thread could be started, so the dialog stays usable after a failure.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->setEnabled(true);
    m_exit->setText("Exit");
    if (!ran) {
        // Nothing was tried: each file is told as not written.
        for (const XTFConversionEntry& e : entries)
            m_lastResult.failed.push_back(e.fileName);
        // Attempted and failed then agree, and the closing message can speak of every file.
        m_lastResult.attempted = static_cast<int>(entries.size());
        TRACE("CSurveyToXTFDlg::Convert - no thread for the conversion: %s\n", std::strerror(error));
    }
    // The last call reports the last element reached, one short of the count.
    if (m_lastResult.AllWritten())
        m_progress->setValue(m_progress->maximum());
    else if (m_lastResult.cancelled)
        m_progress->setValue(0);
    return m_lastResult.Count();
}

// Qt comes here for Escape and for the window's close button. During a conversion neither closes
// the dialog, because Convert is still using its members.
void CSurveyToXTFDlg::reject()
{
    // Closing the window while converting cancels the conversion first; nothing of it lands.
    if (m_worker.IsRunning())
        m_worker.Cancel();
    else
        QDialog::reject();
}

// Goes through the folder, the chosen files, the survey's own files and the files already there,
// in that order. Each of these can end it before Convert is reached, so no XTF file is written
// until all questions are answered.
void CSurveyToXTFDlg::OnConvert()
{
    std::string folder = OutputFolder();
    UpdateData(true);
    // A survey that may only be read keeps its exports elsewhere: the operator names where.
    for (std::string why; !CreateFolder(folder, &why);) {
        const std::string text = platform::Format(
            "Failed to create the folder \"%s\": %s.\n\nDo you want to choose another folder for the XTF files?",
            folder.c_str(), why.c_str());
        if (platform::AfxMessageBox(text, platform::MB_YESNO | platform::MB_ICONEXCLAMATION) != platform::IDYES)
            return;
        platform::FileDialogRequest request;
        request.kind = platform::FileDialogRequest::Folder;
        request.title = "Folder for the XTF files";
        // The dialog opens in the parent, as the folder itself could not be made.
        request.directory = fs::path(folder).parent_path().string();
        const std::vector<std::string> chosen = platform::ShowFileDialog(request);
        if (chosen.empty() || chosen.front().empty())
            return;
        // Goes round the loop again, so the operator's folder has to pass CreateFolder as the
        // first one did.
        folder = chosen.front();
    }
    // What counts is the list's content, not its selection: everything in Files to Convert is
    // converted.
    if (m_toConvert->count() == 0) {
        platform::AfxMessageBox("Please select at least 1 file to convert.");
        return;
    }
    // The survey's own files (the XTF files it was made from among them) are never replaced.
    const std::vector<std::string> planned = PlannedOutputs();
    // One name that belongs to the survey ends the whole export, with the reason shown and no
    // choice to go on.
    for (const std::string& name : planned)
        if (const std::string why = WhyOwnFileKept(*m_dataManager, (fs::path(folder) / name).string(),
                                                   "the XTF export");
            !why.empty()) {
            platform::AfxMessageBox(why + ".", platform::MB_OK | platform::MB_ICONEXCLAMATION);
            return;
        }
    // Files of the same names are replaced only when the operator says so.
    if (const std::vector<std::string> there = ExistingOutputs(folder, planned); !there.empty()) {
        std::string names;
        for (const std::string& n : there)
            names += (names.empty() ? "" : ", ") + n;
        const std::string text =
            there.size() == 1
                ? platform::Format("\"%s\" already exists in \"%s\".\nDo you want to replace it?", names.c_str(),
                                   folder.c_str())
                : platform::Format("%d files of these names already exist in \"%s\": %s.\nDo you want to replace them?",
                                   static_cast<int>(there.size()), folder.c_str(), names.c_str());
        if (platform::AfxMessageBox(text, platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
            return;
    }
    // The count returned is not needed here, since m_lastResult holds the full outcome for the
    // message.
    Convert(folder);

    unsigned type = 0;
    const std::string text = CSurveyToXTF::ResultMessage(m_lastResult, &type);
    const int answer = platform::AfxMessageBox(text, type);
    // The type carries icon bits as well, so it is masked before the comparison. Only a yes/no
    // message offers to open the folder, and a return of 32 or less from OpenWithDefaultHandler is
    // taken as a failure.
    if ((type & platform::MB_TYPEMASK) == platform::MB_YESNO && answer == platform::IDYES &&
        OpenWithDefaultHandler(folder) <= 32)
        platform::AfxMessageBox(
            platform::Format("The XTF folder \"%s\" could not be opened: no program to show it is installed.",
                             folder.c_str()),
            platform::MB_OK | platform::MB_ICONEXCLAMATION);
}
