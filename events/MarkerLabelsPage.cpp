/*
 * Lets the user rename the four marker types, with the position of an edit field as the type
 * number. OnSetActive fills the fields from the shared names; OnOK stores them and has the main
 * frame save and spread them.
 */
#include "events/MarkerLabelsPage.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/Messages.h"
#include "events/MarkerTypes.h"
#include "platform/Wnd.h"
#include "res/Resource.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CMarkerLabelsPage::CMarkerLabelsPage() : CSettingsPage(IDD_MARKER_LABELS_PAGE, "Marker Labels")
{
    auto* layout = new QVBoxLayout(this);
    const struct {
        const char* label;
        int id;
    } rows[4] = {{"Red Marker", 1266}, {"Blue Marker", 1268}, {"Green Marker", 1270}, {"Yellow Marker", 1273}};
    for (int t = 0; t < 4; ++t) {
        layout->addWidget(new QLabel(rows[t].label, this));
        m_edits[t] = new QLineEdit(this);
        m_edits[t]->setObjectName(QString::number(rows[t].id));
        layout->addWidget(m_edits[t]);
        // textChanged also fires for setText, so m_filling keeps OnSetActive from marking the page
        // as modified.
        connect(m_edits[t], &QLineEdit::textChanged, this, [this] {
            if (!m_filling)
                SetModified(true);
        });
    }
    layout->addStretch(1);
}

CMarkerLabelsPage::~CMarkerLabelsPage() = default;

QLineEdit* CMarkerLabelsPage::Edit(int type) const
{
    return type >= 0 && type < 4 ? m_edits[type] : nullptr;
}

// The flag is raised only around the filling, so edits made afterwards count.
bool CMarkerLabelsPage::OnSetActive()
{
    SubclassAllControlsDynamically(this);
    m_filling = true;
    for (int t = 0; t < 4; ++t)
        m_edits[t]->setText(QString::fromStdString(GetMarkerTypeName(t)));
    m_filling = false;
    return CSettingsPage::OnSetActive();
}

// All names are stored before the message is posted, because whoever handles it reads them then.
void CMarkerLabelsPage::OnOK()
{
    for (int t = 0; t < 4; ++t)
        SetMarkerTypeName(t, m_edits[t]->text().toStdString());
    // The frame writes the survey document with the new names and relays the message, so
    // every list of types shows them.
    if (CWnd* frame = GetMainWindow())
        frame->PostMessage(WM_VORN_SAVESURVEY);
    SetModified(false);
    CSettingsPage::OnOK();
}
