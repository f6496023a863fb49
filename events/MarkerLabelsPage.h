#pragma once
// The settings page "Marker Labels": the operator's names of the four marker types.
#include "app/kit/SettingsPage.h"

class QLineEdit;

class CMarkerLabelsPage : public CSettingsPage {
public:
    CMarkerLabelsPage();
    ~CMarkerLabelsPage() override;

    // Fills the four edits with the names in force.
    bool OnSetActive() override;
    // Renames the types and has the survey document written with the new names.
    void OnOK() override;

    // The edit of type 0 to 3; null for any other.
    QLineEdit* Edit(int type) const;

private:
    QLineEdit* m_edits[4];
    bool m_filling = false;
};
