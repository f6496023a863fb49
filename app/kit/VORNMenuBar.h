#pragma once
// The main frame's menu bar: it cannot be closed.
#include <QMenuBar>

class CVORNMenuBar : public QMenuBar {
public:
    explicit CVORNMenuBar(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};
