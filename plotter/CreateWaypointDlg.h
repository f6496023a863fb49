#pragma once
// "Create or Edit Waypoint": the operator types a waypoint's position and description. The
// caller fills the waypoint record before and reads it after OK; the position is shown and
// read in the operator's location format. A position that does not read as one keeps the
// dialog open with a message, and the record unchanged.
#include "events/Marker.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class CCreateWaypointDlg : public QDialog {
public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    explicit CCreateWaypointDlg(QWidget* parent = nullptr);
    ~CCreateWaypointDlg() override;

    // Fills the controls from the record, in the main frame's location format.
    void OnInitDialog();
    // Reads the controls into the record; false (dialog stays open) when the position is not
    // valid.
    bool OnOK();

    // Initialises, shows modally and returns IDOK or IDCANCEL. Tests replace the runner.
    static int RunModal(CCreateWaypointDlg& dialog);
    using Runner = std::function<int(CCreateWaypointDlg&)>;
    static void SetRunner(Runner runner);

    QLineEdit* LatitudeEdit() const { return m_latitude; }
    QLineEdit* LongitudeEdit() const { return m_longitude; }
    QPlainTextEdit* DescriptionEdit() const { return m_description; }
    QLabel* Label(unsigned id) const;

    TMarker m_waypoint;

protected:
    void accept() override;

private:
    QLabel* m_location = nullptr;
    QLabel* m_latitudeLabel = nullptr;
    QLabel* m_longitudeLabel = nullptr;
    QLabel* m_example = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    QPlainTextEdit* m_description = nullptr;
};
