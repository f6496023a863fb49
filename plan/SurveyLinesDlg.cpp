/*
 * Lets the operator make, edit, import and export the open survey's lines. An edit changes m_model
 * first, then Apply sends the whole set to the main window, which may refuse it; Reload then
 * fetches the lines the window holds. Changes made elsewhere arrive through WindowProc, and Fill
 * redraws the table from the model. The block's boxes stay plain text, gathered by Choices and
 * judged by the model, and they outlast the dialog in a static copy.
 */
#include "plan/SurveyLinesDlg.h"

#include "app/kit/FileFilters.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "settings/SonarSettings.h"
#include "settings/SurveyLinesSettings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

const char* const kNoSurvey = "No survey is open: survey lines are kept beside a survey.";

QPushButton* Button(const char* text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    // Push buttons in a QDialog are auto-default, so Enter typed in an edit box could press one of
    // these.
    b->setAutoDefault(false);
    return b;
}

// A vector file GDAL reads, through the replaceable dialog; empty when none was chosen.
std::string ChooseVectorFile(const char* title)
{
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::OpenFile;
    request.title = title;
    request.filter = filefilter::kVectorFiles;
    const std::vector<std::string> chosen = platform::ShowFileDialog(request);
    return chosen.empty() ? std::string() : chosen.front();
}

// What the block's boxes held when the window last closed, under the main window of then: the
// next opening shows it again, since the window is modal and the operator may have closed it
// only to start the sonar for its range. A block made is in the settings besides.
struct TypedBlock {
    // Null matches no main window, so before the first close ShowLastChoices goes by the settings.
    HWND frame = nullptr;
    SurveyBlockChoices choices;
};

TypedBlock& LastTyped()
{
    // Lives as long as the process, so the choices outlast the dialog that stored them.
    static TypedBlock typed;
    return typed;
}

HWND MainWindowHandle()
{
    CWnd* main = GetMainWindow();
    return main ? main->GetSafeHwnd() : nullptr;
}

} // namespace

CSurveyLinesDlg::CSurveyLinesDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Survey Lines");
    CreateHandle();

    m_survey = new QLabel(this);
    m_survey->setWordWrap(true);
    auto* columns = new QHBoxLayout;
    columns->addWidget(MakeBlockGroup());
    columns->addWidget(MakeLinesGroup(), 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_survey);
    layout->addLayout(columns, 1);
    layout->addWidget(buttons);

    // Needs both groups built: filling a box can fire ShowSpacing, which reads the block's boxes
    // through Choices.
    ShowLastChoices();
    // Comes after CreateHandle, as the main window is to send messages here from now on, and
    // before Reload, so that a change made after the lines are read is heard.
    SendToMainWindow(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this));
    Reload();
    // Called outright, because a box set to what it already holds sends no signal, and the enabled
    // states would then not be worked out.
    ShowSpacing();
}

QGroupBox* CSurveyLinesDlg::MakeBlockGroup()
{
    m_byCorners = new QRadioButton("Corners (latitude, longitude; one a line)", this);
    m_corners = new QPlainTextEdit(this);
    // Tab moves on to the next box instead of typing a tab among the corners.
    m_corners->setTabChangesFocus(true);
    m_byFile = new QRadioButton("Polygon file", this);
    m_areaFile = new QLineEdit(this);
    QPushButton* browse = Button("Browse...", this);
    m_heading = new QLineEdit(this);
    m_typedSpacing = new QRadioButton("Spacing (m)", this);
    m_spacing = new QLineEdit(this);
    m_rangeSpacing = new QRadioButton("From the sonar's range, coverage", this);
    m_coverage = new QComboBox(this);
    // Choices reads the number stored with the item, not its text, so the label can change without
    // changing the coverage.
    m_coverage->addItem("100 %", 100);
    m_coverage->addItem("200 %", 200);
    m_allowed = new QLineEdit(this);
    m_spacingUsed = new QLabel(this);
    m_spacingUsed->setWordWrap(true);
    m_runIn = new QLineEdit(this);
    m_runOut = new QLineEdit(this);
    m_prefix = new QLineEdit(this);
    QPushButton* make = Button("Make Block", this);
    // How the area is given and how the lines are spaced are two choices: one never clears the
    // other.
    for (auto [a, b] : {std::pair{m_byCorners, m_byFile}, std::pair{m_typedSpacing, m_rangeSpacing}}) {
        // Radio buttons under one parent exclude each other by default; a group for each pair
        // limits that to the pair.
        auto* group = new QButtonGroup(this);
        group->addButton(a);
        group->addButton(b);
    }

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_areaFile, 1);
    fileRow->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(m_byCorners);
    form->addRow(m_corners);
    form->addRow(m_byFile, fileRow);
    form->addRow("Heading (degrees true):", m_heading);
    form->addRow(m_typedSpacing, m_spacing);
    form->addRow(m_rangeSpacing, m_coverage);
    form->addRow("Allowed cross-track error (m):", m_allowed);
    form->addRow(m_spacingUsed);
    form->addRow("Run-in (m):", m_runIn);
    form->addRow("Run-out (m):", m_runOut);
    form->addRow("Name prefix:", m_prefix);
    form->addRow(make);
    auto* block = new QGroupBox("Block of lines", this);
    block->setLayout(form);

    for (QLineEdit* box : {m_spacing, m_allowed})
        connect(box, &QLineEdit::textChanged, this, [this] { ShowSpacing(); });
    // One button of the pair is enough: choosing either of them toggles this one.
    connect(m_typedSpacing, &QRadioButton::toggled, this, [this] { ShowSpacing(); });
    connect(m_coverage, &QComboBox::currentIndexChanged, this, [this] { ShowSpacing(); });
    // Waits for the end of editing, unlike the spacing text above, so that a half-typed number is
    // neither refused nor kept.
    connect(m_allowed, &QLineEdit::editingFinished, this, [this] { OnAllowedEdited(); });
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseArea(); });
    connect(make, &QPushButton::clicked, this, [this] { OnMakeBlock(); });
    return block;
}

QGroupBox* CSurveyLinesDlg::MakeLinesGroup()
{
    m_table = new QTableWidget(0, 4, this);
    m_table->setHorizontalHeaderLabels({"No.", "Name", "Length", "State"});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // CurrentLine takes the first selected row as the line to act on, which relies on a single
    // selection.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    QPushButton* up = Button("Up", this);
    QPushButton* down = Button("Down", this);
    QPushButton* reverse = Button("Reverse", this);
    QPushButton* remove = Button("Delete", this);
    QPushButton* run = Button("Run This Line", this);
    QPushButton* importButton = Button("Import...", this);
    QPushButton* exportButton = Button("Export...", this);
    m_exportFormat = new QComboBox(this);
    // The items follow the order of Formats(), because OnExport uses the chosen index to look up
    // the format there.
    for (PlanFormat f : CSurveyLinesModel::Formats())
        m_exportFormat->addItem(QString::fromStdString(CSurveyLinesModel::FormatName(f)));
    auto* edit = new QHBoxLayout;
    for (QPushButton* b : {up, down, reverse, remove, run})
        edit->addWidget(b);
    edit->addStretch(1);
    auto* files = new QHBoxLayout;
    files->addWidget(importButton);
    files->addStretch(1);
    files->addWidget(m_exportFormat);
    files->addWidget(exportButton);
    auto* linesLayout = new QVBoxLayout;
    linesLayout->addWidget(m_table, 1);
    linesLayout->addLayout(edit);
    linesLayout->addLayout(files);
    auto* lines = new QGroupBox("Lines, in the order to run them", this);
    lines->setLayout(linesLayout);

    connect(up, &QPushButton::clicked, this, [this] { OnMove(CurrentLine(), -1); });
    connect(down, &QPushButton::clicked, this, [this] { OnMove(CurrentLine(), 1); });
    connect(reverse, &QPushButton::clicked, this, [this] { OnReverse(CurrentLine()); });
    connect(remove, &QPushButton::clicked, this, [this] { OnDelete(CurrentLine()); });
    connect(run, &QPushButton::clicked, this, [this] { OnRunLine(CurrentLine()); });
    connect(importButton, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { OnExport(); });
    // Setting an item in Fill fires this signal too. Without m_filling, drawing the table would
    // call OnRename for each name, which applies and fills again. The row and text are taken out
    // before the call, since OnRename leads to Fill, which replaces the items.
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!m_filling && item->column() == 1)
            OnRename(item->row(), item->text().toStdString());
    });
    return lines;
}

// The last choices: as typed when the window last closed, else as the group keeps them. The
// allowed error is the group's either way: it is kept as soon as it is typed.
void CSurveyLinesDlg::ShowLastChoices()
{
    CSurveyLinesSettings settings;
    settings.CopyFrom(MsgResult<WM_VORN_GETSURVEYLINESSETTINGS>(SendToMainWindow(WM_VORN_GETSURVEYLINESSETTINGS)));
    SurveyBlockChoices c = CSurveyLinesModel::ChoicesFrom(settings);
    // A frame that differs from the stored one, or no main window at all, leaves the choices from
    // the settings in place.
    if (const TypedBlock& typed = LastTyped(); typed.frame && typed.frame == MainWindowHandle()) {
        const std::string allowed = c.allowedCrossTrack;
        c = typed.choices;
        c.allowedCrossTrack = allowed;
    }
    (c.areaFromFile ? m_byFile : m_byCorners)->setChecked(true);
    m_corners->setPlainText(QString::fromStdString(c.corners));
    m_areaFile->setText(QString::fromStdString(c.areaFile));
    m_heading->setText(QString::fromStdString(c.heading));
    (c.spacingFromRange ? m_rangeSpacing : m_typedSpacing)->setChecked(true);
    m_spacing->setText(QString::fromStdString(c.spacing));
    // Index 1 is the 200 % item; a coverage other than 200 shows as 100 %.
    m_coverage->setCurrentIndex(c.coverage == 200 ? 1 : 0);
    m_allowed->setText(QString::fromStdString(c.allowedCrossTrack));
    m_runIn->setText(QString::fromStdString(c.runIn));
    m_runOut->setText(QString::fromStdString(c.runOut));
    m_prefix->setText(QString::fromStdString(c.prefix));
}

// The Close button, Escape and the title bar's close all go through reject, which calls done, so
// the boxes are stored whichever way the window is closed.
void CSurveyLinesDlg::done(int result)
{
    LastTyped() = {MainWindowHandle(), Choices()};
    QDialog::done(result);
}

CSurveyLinesDlg::~CSurveyLinesDlg()
{
    // Unsubscribes while the handle still exists, the reverse of the constructor's order.
    SendToMainWindow(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(this));
    DestroyHandle();
}

LRESULT CSurveyLinesDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Lines that come in replace the model's without Apply: sending them back to the main window
    // would only start the exchange again. The answer is 1 even when the message carries no lines.
    if (msg == WM_VORN_SETSURVEYLINES) {
        if (const TSurveyLines* lines = MsgW<WM_VORN_SETSURVEYLINES>(wParam)) {
            m_model.SetLines(*lines);
            Fill();
        }
        return 1;
    }
    // The survey opened or closed: whether lines can be kept changed with it.
    if (msg == WM_VORN_SETSURVEY)
        Reload();
    return CWnd::WindowProc(msg, wParam, lParam);
}

// Numbers are left as typed. The model parses them and gives the reason when it cannot use one, so
// this can be called while a box is half filled.
SurveyBlockChoices CSurveyLinesDlg::Choices() const
{
    SurveyBlockChoices c;
    c.areaFromFile = m_byFile->isChecked();
    c.corners = m_corners->toPlainText().toStdString();
    c.areaFile = m_areaFile->text().toStdString();
    c.heading = m_heading->text().toStdString();
    c.spacingFromRange = m_rangeSpacing->isChecked();
    c.spacing = m_spacing->text().toStdString();
    c.coverage = m_coverage->currentData().toInt();
    c.allowedCrossTrack = m_allowed->text().toStdString();
    c.runIn = m_runIn->text().toStdString();
    c.runOut = m_runOut->text().toStdString();
    c.prefix = m_prefix->text().toStdString();
    return c;
}

int CSurveyLinesDlg::CurrentLine() const
{
    // Gives -1 when no row is selected. OnDelete turns that away itself; the handlers for moving,
    // reversing and running pass it to the model, whose false stops them.
    const auto rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Asked of the main window at each call, so the spacing shown and the block made go by the range
// of that moment. Settings that cannot be copied give 0.
double CSurveyLinesDlg::SonarRange() const
{
    CSonarSettings sonar;
    return sonar.CopyFrom(MsgResult<WM_VORN_GETSONARSETTINGS>(SendToMainWindow(WM_VORN_GETSONARSETTINGS)))
               ? sonar.Range
               : 0.0;
}

void CSurveyLinesDlg::ShowSpacing()
{
    // Only the box of the chosen way can be edited. The other keeps its contents, which Choices
    // still gathers, so switching back loses nothing.
    m_spacing->setEnabled(m_typedSpacing->isChecked());
    m_coverage->setEnabled(m_rangeSpacing->isChecked());
    m_spacingUsed->setText(QString::fromStdString(CSurveyLinesModel::SpacingText(Choices(), SonarRange())));
}

bool CSurveyLinesDlg::Refuse(const std::string& why)
{
    platform::AfxMessageBox(why, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    // The constant false lets a handler show the reason and fail in one statement.
    return false;
}

void CSurveyLinesDlg::Reload()
{
    TSurveyLines lines;
    // An answer other than 1 counts as no survey, and OnMakeBlock and OnImport then refuse to
    // start.
    m_hasSurvey = SendToMainWindow(WM_VORN_GETSURVEYLINES, MsgW<WM_VORN_GETSURVEYLINES>(&lines)) == 1;
    // Edits in the model that the main window has not taken are dropped here, which is what Apply
    // relies on after a refusal.
    m_model.SetLines(lines);
    m_survey->setText(m_hasSurvey ? "The lines are kept beside the open survey."
                                  : kNoSurvey);
    Fill();
}

void CSurveyLinesDlg::Fill()
{
    // The row number is kept, not the line: after a reorder the same row is selected, whatever
    // line it now holds.
    const int keep = CurrentLine();
    m_filling = true;
    const std::vector<SurveyLineRow> rows = m_model.Rows();
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const SurveyLineRow& row = rows[static_cast<std::size_t>(i)];
        const std::string cells[] = {row.number, row.name, row.length, row.state};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(QString::fromStdString(cells[column]));
            // The name is the one column left editable, matching the column the itemChanged
            // handler listens to.
            if (column != 1)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            m_table->setItem(i, column, item);
        }
    }
    // Fewer rows may have come back. With row 4 kept and 4 rows left, 4 < 4 fails and no row is
    // asked for.
    if (keep >= 0 && keep < m_table->rowCount())
        m_table->selectRow(keep);
    m_filling = false;
}

// Edits take effect through here: the main window gets a copy of the whole set and decides. True
// means it kept the lines; false means the operator has been told why and the model holds the main
// window's lines again.
bool CSurveyLinesDlg::Apply()
{
    TSurveyLines lines = m_model.Lines();
    std::string why;
    const bool kept =
        SendToMainWindow(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), MsgL<WM_VORN_SETSURVEYLINES>(&why)) == 1;
    if (!kept) {
        // Reloaded before the message box opens, so the table behind it already shows what is in
        // force.
        Reload();
        return Refuse(why.empty() ? "The lines could not be kept." : why);
    }
    Fill();
    return true;
}

void CSurveyLinesDlg::OnAllowedEdited()
{
    double allowed = 0;
    std::string why;
    if (!CSurveyLinesModel::AllowedCrossTrack(Choices(), &allowed, &why)) {
        Refuse(why);
        return;
    }
    CSurveyLinesSettings settings;
    // The group is read first and sent back whole, so that its other fields stay as they were.
    settings.CopyFrom(MsgResult<WM_VORN_GETSURVEYLINESSETTINGS>(SendToMainWindow(WM_VORN_GETSURVEYLINESSETTINGS)));
    // Editing can finish with the number unchanged, for example on Enter; an equal value is not
    // sent again.
    if (settings.AllowedCrossTrack == allowed)
        return;
    settings.AllowedCrossTrack = allowed;
    SendToMainWindow(WM_VORN_SETSURVEYLINESSETTINGS, MsgW<WM_VORN_SETSURVEYLINESSETTINGS>(&settings));
}

void CSurveyLinesDlg::OnBrowseArea()
{
    const std::string chosen = ChooseVectorFile("The Area of the Block");
    if (chosen.empty())
        return;
    m_areaFile->setText(QString::fromStdString(chosen));
    // Picking a file also chooses the file as the area's source; a cancelled dialog has returned
    // above and changes neither.
    m_byFile->setChecked(true);
}

bool CSurveyLinesDlg::OnMakeBlock()
{
    if (!m_hasSurvey)
        return Refuse(kNoSurvey);
    if (!m_model.Lines().plan.IsEmpty() &&
        platform::AfxMessageBox("The block replaces the lines of the plan.\nDo you want to go on?",
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return false;
    CSurveyLinesSettings settings;
    settings.CopyFrom(MsgResult<WM_VORN_GETSURVEYLINESSETTINGS>(SendToMainWindow(WM_VORN_GETSURVEYLINESSETTINGS)));
    // Copied before MakeBlock alters the model. If the main window refuses the block, Apply has
    // already reloaded the lines, and this copy then puts the whole model back.
    const CSurveyLinesModel before = m_model;
    double spacing = 0;
    std::string why;
    if (!m_model.MakeBlock(Choices(), SonarRange(), &settings, &spacing, &why))
        return Refuse(why);
    // The choices, the allowed error with them, are kept only for a block the frame took.
    if (!Apply()) {
        m_model = before;
        return false;
    }
    SendToMainWindow(WM_VORN_SETSURVEYLINESSETTINGS, MsgW<WM_VORN_SETSURVEYLINESSETTINGS>(&settings));
    // Both the lines and the settings have gone out by now, so this reads the lines as they stand
    // after the two messages.
    Reload();
    // Uses the label ShowSpacing writes to, so the result stays until a spacing choice or the
    // allowed error is next changed. A spacing of 42.04 reads as 42.0 m.
    m_spacingUsed->setText(QString::fromStdString(
        platform::Format("Spacing used: %.1f m; %d lines.", spacing, m_model.Lines().plan.Count())));
    return true;
}

bool CSurveyLinesDlg::OnImport()
{
    if (!m_hasSurvey)
        return Refuse(kNoSurvey);
    const std::string chosen = ChooseVectorFile("Import Survey Lines");
    if (chosen.empty())
        return false;
    if (!m_model.Lines().plan.IsEmpty() &&
        platform::AfxMessageBox("The lines read replace the lines of the plan.\nDo you want to go on?",
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return false;
    // Reads into a copy, so a file that cannot be imported leaves the model and the table alone.
    CSurveyLinesModel read = m_model;
    std::string why;
    if (!read.Import(chosen, &why))
        return Refuse(why);
    m_model = read;
    return Apply();
}

bool CSurveyLinesDlg::OnExport()
{
    const int index = m_exportFormat->currentIndex();
    // A combo box with nothing chosen gives -1, which is taken as the first format.
    const PlanFormat format = CSurveyLinesModel::Formats()[static_cast<std::size_t>(index < 0 ? 0 : index)];
    if (m_model.Lines().plan.IsEmpty())
        return Refuse("There are no lines to write.");
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::SaveFile;
    request.title = "Export Survey Lines";
    // The extension alone, with its leading dot: .txt would offer lines.txt as the name and,
    // through substr(1), txt to the filter. It must not be empty, as substr(1) throws on an empty
    // string.
    const std::string ext = CSurveyLinesModel::WithExtension("", format);
    request.fileName = "lines" + ext;
    request.filter = filefilter::One(CSurveyLinesModel::FormatName(format), ext.substr(1));
    request.defaultExtension = ext;
    const std::vector<std::string> chosen = platform::ShowFileDialog(request);
    if (chosen.empty())
        return false;
    // The path can differ from the one chosen in the dialog, so the checks below, the question
    // about replacing included, go by the path that is written.
    const std::string path = CSurveyLinesModel::WithExtension(chosen.front(), format);
    if (std::string why; !CSurveyLinesModel::MayExportTo(path, &why))
        return Refuse(why);
    std::error_code ec;
    // With an error code exists does not throw; a path it cannot examine counts as not there, and
    // Export then reports what goes wrong.
    if (fs::exists(path, ec) &&
        platform::AfxMessageBox(platform::Format("\"%s\" already exists.\nDo you want to replace it?", path.c_str()),
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return false;
    std::string why;
    if (!m_model.Export(path, format, &why))
        return Refuse(why);
    platform::AfxMessageBox(platform::Format("%d lines written to \"%s\".", m_model.Lines().plan.Count(), path.c_str()),
                            platform::MB_OK | platform::MB_ICONINFORMATION);
    return true;
}

bool CSurveyLinesDlg::OnRename(int line, const std::string& name)
{
    std::string why;
    if (!m_model.Rename(line, name, &why)) {
        // The cell already shows the refused name; filling from the unchanged model puts the old
        // one back.
        Fill();
        return Refuse(why);
    }
    return Apply();
}

bool CSurveyLinesDlg::OnMove(int line, int by)
{
    // A move the model refuses ends quietly, with no message and nothing sent.
    if (!m_model.Move(line, line + by))
        return false;
    if (!Apply())
        return false;
    m_table->selectRow(line + by);
    return true;
}

bool CSurveyLinesDlg::OnReverse(int line)
{
    // The model goes first; when it refuses, nothing is sent to the main window. OnRunLine works
    // the same way.
    return m_model.Reverse(line) && Apply();
}

bool CSurveyLinesDlg::OnDelete(int line)
{
    // Checked before the name is read for the question, because Lines() is indexed with it
    // directly; -1, for no selection, ends here.
    if (line < 0 || line >= m_model.Lines().plan.Count())
        return false;
    const std::string name = m_model.Lines().plan.Lines()[static_cast<std::size_t>(line)].name;
    if (platform::AfxMessageBox(platform::Format("Delete the line \"%s\"?", name.c_str()),
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return false;
    return m_model.Remove(line) && Apply();
}

bool CSurveyLinesDlg::OnRunLine(int line)
{
    // The active line is part of the set Apply sends, so the main window can refuse it like any
    // other edit.
    return m_model.SetActive(line) && Apply();
}
