#pragma once
// The navigation offsets worksheet: the three mounting offsets on a drawing of the vessel
// and its tow. The caller sets them in metres, runs the dialog and, after OK, reads them
// back in metres; the dialog shows them in the operator's length unit.
#include "app/kit/BDialog.h"
#include "settings/UnitSettings.h"

#include <QLine>

class QLabel;
class QLineEdit;
class QPushButton;

class CLaybackOffsetsDlg : public CBDialog {
public:
    static constexpr UINT IDD = 177;
    static constexpr UINT IDB_WORKSHEET = 178;

    explicit CLaybackOffsetsDlg(QWidget* parent = nullptr);

    // OnInitDialog, then the modal loop.
    int DoModal();
    // Places the fields, takes the units from the main window and shows the offsets.
    void OnInitDialog();
    // Reads the fields; a field that holds no number is refused with a message and the
    // dialog stays open.
    void accept() override;

    QLineEdit* Edit(int id) const;
    QLabel* UnitLabel(int id) const;
    QPushButton* OkButton() const { return m_ok; }
    const CUnitSettings& Units() const { return m_units; }

    // The drawing of the vessel, its tow point and the towfish (500 x 500).
    static QPixmap WorksheetPicture();
    // Where the picture draws the dimension an edit (1245 X, 1234 Y, 1241 Z) stands for.
    static QLine DimensionLine(UINT editId);

    double m_xOffset = 0;   // metres outside the dialog, display units while it is shown
    double m_yOffset = 0;
    double m_zOffset = 0;

private:
    void Place(QLineEdit* edit, QLabel* unit, int left, int centre);

    CUnitSettings m_units;
    QLineEdit* m_x;
    QLineEdit* m_y;
    QLineEdit* m_z;
    QLabel* m_xUnit;
    QLabel* m_yUnit;
    QLabel* m_zUnit;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
