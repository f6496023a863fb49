/*
 * Builds one labelled combo box for each of the model's boxes and carries choices between them and
 * the page's copy of the unit settings. The boxes stay empty until activation fetches the settings
 * and fills them. A choice then changes only the copy, through the model, and OnOK sends that copy
 * on.
 */
#include "settings/UnitsPage.h"

#include "app/kit/Messages.h"
#include "platform/MessageBox.h"
#include "res/Resource.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>

CUnitsPage::CUnitsPage()
    : CSettingsPage(IDD_UNITS_PAGE, "Units")
{
    auto* layout = new QFormLayout(this);
    for (int b = 0; b < CUnitsPageModel::BOX_COUNT; ++b) {
        const auto box = static_cast<CUnitsPageModel::Box>(b);
        const CUnitsPageModel::TBox& row = CUnitsPageModel::GetBox(box);
        auto* label = new QLabel(QString::fromUtf8(row.label), this);
        label->setObjectName(QString::number(row.labelId));
        auto* combo = new QComboBox(this);
        combo->setObjectName(QString::number(row.controlId));
        label->setBuddy(combo);
        layout->addRow(label, combo);
        // The box is captured by value because the loop variable is gone when the signal arrives.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, box] { OnSelectionChanged(box); });
        m_boxes[b] = combo;
    }
}

CUnitsPage::~CUnitsPage() = default;

bool CUnitsPage::OnSetActive()
{
    // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
    m_settings.Fetch();
    ShowSettings();
    SetSheetCaption("Measurement Units");
    return CSettingsPage::OnSetActive();
}

void CUnitsPage::ShowSettings()
{
    for (int b = 0; b < CUnitsPageModel::BOX_COUNT; ++b) {
        const auto box = static_cast<CUnitsPageModel::Box>(b);
        QComboBox* combo = m_boxes[b];
        // Clearing, adding the first entry and selecting all change the current index; unblocked,
        // they would reach OnSelectionChanged as if the operator had chosen.
        const QSignalBlocker blocker(combo);
        combo->clear();
        for (const CUnitsPageModel::TEntry& entry : CUnitsPageModel::GetEntries(box))
            combo->addItem(QString::fromStdString(entry.text), entry.data);
        if (CUnitsPageModel::GetBox(box).sorted)
            combo->model()->sort(0);
        // Looked up by data after the sort, since sorting moves the rows. Data not in the list
        // gives -1, which leaves the box without a selection.
        combo->setCurrentIndex(combo->findData(CUnitsPageModel::GetSelectedData(box, m_settings.Get())));
    }
}

void CUnitsPage::OnSelectionChanged(CUnitsPageModel::Box box)
{
    const QVariant data = m_boxes[box]->currentData();
    // A box without a selection has no data, and toInt would turn that into 0, which could pass
    // for a real choice.
    if (!data.isValid())
        return;
    if (CUnitsPageModel::ApplyChoice(box, data.toInt(), &m_settings.Get()))
        SetModified(true);
}

void CUnitsPage::OnOK()
{
    if (!m_settings.Send())
        platform::AfxMessageBox("Failed to retreive top level window! Failed to send settings.",
                                platform::MB_ICONEXCLAMATION);
}
