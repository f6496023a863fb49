/*
 * Builds the about dialog in code and fills it from the program's own version data. The
 * constructor creates the controls with placeholder texts, lays them out, connects the two buttons
 * and then calls OnInitDialog itself, which replaces the placeholders. Every control is a child of
 * the dialog, so Qt deletes them with it.
 */
#include "app/AboutDlg.h"

#include "app/kit/DialogHelpers.h"
#include "app/ResourceBitmaps.h"
#include "app/kit/Utilities.h"
#include "app/Version.h"
#include "platform/Format.h"
#include "res/Resource.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Returns the pointer it was given, so a control can be created, named and stored in one
// expression. The name is the decimal id: 1 becomes "1".
template <class W>
W* Named(W* widget, UINT id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About Ondrell Survey");
    setObjectName(QString("Dialog%1").arg(IDD_ABOUTBOX));
    setSizeGripEnabled(false);

    version_ = Named(new QLabel("Ondrell Survey Version", this), IDC_ABOUT_VERSION);
    build_ = Named(new QLabel("Built On", this), IDC_ABOUT_BUILD);
    notice_ = Named(new QLabel("Copyright", this), IDC_ABOUT_NOTICE);
    picture_ = Named(new QLabel(this), IDC_ABOUT_PICTURE);
    picture_->setPixmap(LoadResourceBitmap(IDB_ABOUT));
    auto* address = new QLabel("VORN\nMarine Survey Systems", this);
    auto* updates = new QLabel("For software updates please visit:", this);
    link_ = Named(new QPushButton(kSupportAddress, this), IDC_ABOUT_LINK);
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    ok_ = Named(new QPushButton("OK", this), 1);
    ok_->setDefault(true);

    auto* texts = new QVBoxLayout;
    texts->addWidget(version_);
    texts->addWidget(build_);
    texts->addWidget(notice_);
    texts->addStretch();
    auto* grid = new QGridLayout(this);
    grid->addLayout(texts, 0, 0, 1, 2);
    grid->addWidget(picture_, 1, 0);
    grid->addWidget(address, 1, 1);
    grid->addWidget(updates, 2, 0, 1, 2, Qt::AlignHCenter);
    grid->addWidget(link_, 3, 0, 1, 2);
    grid->addWidget(ok_, 4, 0, 1, 2, Qt::AlignHCenter);

    QObject::connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(link_, &QPushButton::clicked, this, [] { OpenWithDefaultHandler(kSupportAddress); });
    // Must stay last: OnInitDialog writes into the labels, so they have to exist by now.
    OnInitDialog();
}

bool CAboutDlg::OnInitDialog()
{
    SubclassAllControlsDynamically(this);
    const FileVersion v = GetFileVersion();
    // Without version data the label keeps its placeholder, which reads as a heading without
    // numbers. With major 4, minor 2 and build 17 it ends in "4.2.17".
    if (v.present)
        version_->setText(QString::fromStdString(
            platform::Format("Ondrell Survey Version %d.%d.%d", v.major, v.minor, v.build)));
    notice_->setText(QString::fromStdString(CurrentNotice()));
    build_->setText(QString::fromStdString(BuildStamp()));
    return true;
}
