#pragma once
// The about box: version, build date and time, notice line with the year, picture and the
// address of the software updates.
#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* VersionLabel() const { return version_; }
    QLabel* BuildLabel() const { return build_; }
    QLabel* NoticeLabel() const { return notice_; }
    QPushButton* LinkButton() const { return link_; }

    // Where the link button leads.
    static constexpr const char* kSupportAddress = "https://www.vorn-survey.com/support";

protected:
    bool OnInitDialog();

private:
    QLabel* version_;
    QLabel* build_;
    QLabel* notice_;
    QLabel* picture_;
    QPushButton* link_;
    QPushButton* ok_;
};
