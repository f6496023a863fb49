#pragma once
// The modeless settings window: a tree of page titles beside the active page, OK, Cancel and
// Apply. Closing it hides it; the frame keeps one sheet while the program runs.
#include "app/kit/SettingsSheet.h"
#include "platform/Types.h"

#include <QDialog>

#include <string>
#include <vector>

class CSettingsPage;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class CVORNPropSheet : public QDialog, public ISettingsSheet {
public:
    CVORNPropSheet(const char* caption, QWidget* parent = nullptr, UINT selectPage = 0);
    ~CVORNPropSheet() override;

    // Adds a page under the path its title gives ("Sonar::Interface" is "Interface" under
    // "Sonar"). The sheet does not own the page's object; it only hosts its widget.
    void AddPage(CSettingsPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CSettingsPage* GetPage(int index) const;
    int GetActiveIndex() const { return active_; }
    CSettingsPage* GetActivePage() const { return GetPage(active_); }

    // Text shown when a category without a page of its own is selected.
    void SetEmptyPageText(const std::string& text);

    // Creates the sheet's window (hidden) and with it the window of the selected page.
    bool Create();

    // Calls OnApply of every page whose window exists; false (and that page shown) when one
    // refused.
    bool Apply();

    // ISettingsSheet
    bool HasWindow() const override { return created_; }
    int GetPageIndex(const CSettingsPage* page) const override;
    // Activates the page when it is not the active one, and also when the sheet was hidden
    // since it was activated: a sheet shown again shows what is current, not what was.
    bool SetActivePage(int index) override;
    void ShowCentered() override;
    // Passed on to every page whose window exists.
    void SurveyChanged(const CSurvey* survey) override;

    // For the pages.
    void UpdateApplyButton();
    // The window's title while that page is shown; the sheet's own caption for a page that
    // never set one.
    void SetPageCaption(const CSettingsPage* page, const std::string& caption);
    void PageDestroyed(CSettingsPage* page);

    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* ApplyButton() const { return apply_; }
    QTreeWidget* Tree() const { return tree_; }

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QTreeWidgetItem* ItemForPath(const std::vector<std::string>& path);
    void OnTreeSelection();
    void OnOk();

    std::vector<CSettingsPage*> pages_;
    std::vector<QTreeWidgetItem*> items_;
    std::vector<std::string> pageCaptions_;   // per page; empty: the sheet's caption
    QString caption_;
    int active_ = -1;
    bool created_ = false;
    // Hidden since the active page was last activated.
    bool stale_ = false;
    QTreeWidget* tree_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* emptyPage_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
};
