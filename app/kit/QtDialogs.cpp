/*
 * Answers the platform layer's message box and file dialog calls with Qt widgets. InstallQtDialogs
 * registers the two handlers, so it has to run before the first dialog is asked for. Each handler
 * translates Windows-style flags or a request into a Qt dialog, blocks until the user closes it,
 * and translates the outcome back into an ID code or a list of paths. QtFileFilter prepares the
 * filter text for the file dialogs.
 */
#include "app/kit/QtDialogs.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

namespace {

int ShowQtMessageBox(const std::string& text, const std::string& caption, unsigned type)
{
    using namespace platform;
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    // Pairs each Qt button with the Windows code it stands for. The order is the button order of
    // the MB_ type, because the default button is picked by index.
    struct Choice { QMessageBox::StandardButton button; int answer; };
    std::vector<Choice> choices;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: choices = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (const auto& c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    // MB_DEFBUTTON2 on a Yes/No box gives index 1, so No becomes the default. An index past the
    // last choice, such as the third of two, sets none and leaves the choice to Qt.
    size_t def = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    if (def < choices.size())
        box.setDefaultButton(choices[def].button);
    auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const auto& c : choices)
        if (c.button == pressed)
            return c.answer;
    // Reached when the result matches no offered button. A box with one button still answers IDOK;
    // the others answer IDCANCEL, even Yes/No, whose callers can therefore get a code that is not
    // on a button.
    return choices.size() == 1 ? IDOK : IDCANCEL;
}

// Returns the chosen paths; an empty vector means the user cancelled.
std::vector<std::string> ShowQtFileDialog(const platform::FileDialogRequest& r)
{
    QWidget* parent = QApplication::activeWindow();
    QString title = QString::fromStdString(r.title);
    QString start = QString::fromStdString(r.directory);
    // Joins folder and name so the dialog opens in the folder with the name proposed: "/data" and
    // "a.xtf" give "/data/a.xtf". Without a folder the name stands alone, with no leading slash
    // that would point at the root.
    if (!r.fileName.empty())
        start = start.isEmpty() ? QString::fromStdString(r.fileName)
                                : start + "/" + QString::fromStdString(r.fileName);
    QString filter = QtFileFilter(r.filter);
    std::vector<std::string> out;
    switch (r.kind) {
    case platform::FileDialogRequest::OpenFile: {
        QString f = QFileDialog::getOpenFileName(parent, title, start, filter);
        if (!f.isEmpty()) out.push_back(f.toStdString());
        break;
    }
    case platform::FileDialogRequest::OpenFiles: {
        // The folder shown may be chosen whole (a folder of XTF files), beside files in it.
        QFileDialog dlg(parent, title, start, filter);
        dlg.setFileMode(QFileDialog::ExistingFiles);
        // The extra button is placed in the layout of Qt's own dialog; a native dialog would not
        // show it.
        dlg.setOption(QFileDialog::DontUseNativeDialog);
        bool wholeFolder = false;
        auto* folderButton = new QPushButton(QStringLiteral("Open This Folder"), &dlg);
        folderButton->setObjectName(QStringLiteral("openThisFolder"));
        // Capturing locals by reference works because the click can only arrive inside exec below,
        // while both are still alive.
        QObject::connect(folderButton, &QPushButton::clicked, &dlg, [&dlg, &wholeFolder] {
            wholeFolder = true;
            // The qualified call skips QFileDialog's own accept, which checks the selected files
            // first and could refuse to close when none is selected.
            dlg.QDialog::accept();
        });
        if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout()))
            grid->addWidget(folderButton, grid->rowCount(), 0, 1, grid->columnCount());
        if (dlg.exec() != QDialog::Accepted)
            break;
        // The flag is needed because both ways of closing report Accepted; for the button the
        // folder in view is the answer, whatever files are selected.
        if (wholeFolder)
            out.push_back(dlg.directory().absolutePath().toStdString());
        else
            for (const QString& f : dlg.selectedFiles())
                out.push_back(f.toStdString());
        break;
    }
    case platform::FileDialogRequest::SaveFile: {
        // Built as an object since the static getSaveFileName has no way to set a default suffix.
        QFileDialog dlg(parent, title, start, filter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // Qt adds the suffix only to a name typed without one.
        if (!r.defaultExtension.empty())
            dlg.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            out.push_back(dlg.selectedFiles().first().toStdString());
        break;
    }
    case platform::FileDialogRequest::Folder: {
        QString f = QFileDialog::getExistingDirectory(parent, title, start);
        if (!f.isEmpty()) out.push_back(f.toStdString());
        break;
    }
    }
    return out;
}

} // namespace

QString QtFileFilter(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    // Walks text and pattern in pairs; a last text without its pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // The closing "||" splits into empty parts, so an empty text marks the end of the list.
        if (parts[i].isEmpty())
            break;
        // Qt lists what the text's brackets hold, a pattern to a blank; the patterns after the
        // text are what the filter asks for, so they go into the brackets. "*.*" asks for every
        // file, those without a dot too.
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == "*.*")
                p = "*";
        }
        QString text = parts[i];
        // Drops a closing bracket from the text so the patterns are not listed twice: "Images
        // (raw)|*.png; *.jpg" gives "Images (*.png *.jpg)". A text that starts with its only
        // bracket is kept whole, as cutting it would leave no name.
        if (const qsizetype open = text.lastIndexOf('('); open > 0 && text.endsWith(')'))
            text = text.left(open).trimmed();
        out << text + " (" + patterns.join(' ') + ")";
    }
    return out.join(";;");
}

void InstallQtDialogs()
{
    platform::SetMessageBoxHandler(ShowQtMessageBox);
    platform::SetFileDialogHandler(ShowQtFileDialog);
}
