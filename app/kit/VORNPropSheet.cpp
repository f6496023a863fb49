/*
 * Hosts settings pages in a stack beside a tree, and ties the two together by page index. That
 * index addresses pages_, items_ and pageCaptions_ alike and is also stored in the page's tree
 * item. A tree selection goes through OnTreeSelection to SetActivePage, which switches the stack
 * and title and then activates the page; before Create it only records the index. Hiding the sheet
 * sets stale_, so the next showing activates the current page again.
 */
#include "app/kit/VORNPropSheet.h"

#include "app/kit/SettingsPage.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Item data under this role is the page index, or -1 for a category without a page.
constexpr int kPageRole = Qt::UserRole + 1;

// "Sonar::Interface" gives "Sonar" and "Interface". Even an empty title gives one empty part, so
// ItemForPath has at least one level and returns an item.
std::vector<std::string> SplitTitle(const std::string& title)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t sep = title.find("::", start);
        parts.push_back(title.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos)
            break;
        start = sep + 2;
    }
    return parts;
}

} // namespace

CVORNPropSheet::CVORNPropSheet(const char* caption, QWidget* parent, UINT selectPage)
    : QDialog(parent), caption_(QString::fromUtf8(caption ? caption : "")), active_(static_cast<int>(selectPage))
{
    setWindowTitle(caption_);
    setModal(false);

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setMinimumWidth(180);
    stack_ = new QStackedWidget(this);
    emptyPage_ = new QLabel(this);
    emptyPage_->setAlignment(Qt::AlignCenter);
    emptyPage_->setWordWrap(true);
    // The first widget added to a stack becomes its current one, so this text shows until a page
    // is activated.
    stack_->addWidget(emptyPage_);

    ok_ = new QPushButton("OK", this);
    cancel_ = new QPushButton("Cancel", this);
    apply_ = new QPushButton("&Apply", this);
    ok_->setDefault(true);
    apply_->setEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(tree_);
    top->addWidget(stack_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
    // Cancel hides without calling OnApply.
    connect(cancel_, &QPushButton::clicked, this, [this] { hide(); });
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
}

CVORNPropSheet::~CVORNPropSheet()
{
    // Page objects belong to the frame: hand their widgets back before the stack goes.
    for (CSettingsPage* page : pages_) {
        // PageDestroyed leaves null slots behind.
        if (!page)
            continue;
        page->sheet_ = nullptr;
        stack_->removeWidget(page);
        page->setParent(nullptr);
    }
}

// Walks down one level per part, reusing items with the same name and creating the others. A
// second page with an identical title gets its own item, because the first one's item already
// carries an index.
QTreeWidgetItem* CVORNPropSheet::ItemForPath(const std::vector<std::string>& path)
{
    QTreeWidgetItem* parent = nullptr;
    QTreeWidgetItem* item = nullptr;
    for (std::size_t level = 0; level < path.size(); ++level) {
        const QString name = QString::fromStdString(path[level]);
        const bool last = level + 1 == path.size();
        item = nullptr;
        int count = parent ? parent->childCount() : tree_->topLevelItemCount();
        for (int i = 0; i < count; ++i) {
            QTreeWidgetItem* candidate = parent ? parent->child(i) : tree_->topLevelItem(i);
            // A page reuses a category item only while that item has no page of its own.
            if (candidate->text(0) == name && (!last || candidate->data(0, kPageRole).toInt() < 0)) {
                item = candidate;
                break;
            }
        }
        if (!item) {
            item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
            item->setText(0, name);
            // Must be set explicitly: missing data would read as 0, which is the index of the
            // first page.
            item->setData(0, kPageRole, -1);
            item->setExpanded(true);
        }
        parent = item;
    }
    return item;
}

void CVORNPropSheet::AddPage(CSettingsPage* page)
{
    if (!page || GetPageIndex(page) >= 0)
        return;
    QTreeWidgetItem* item = ItemForPath(SplitTitle(page->GetTitle()));
    // A category item made for earlier pages may now get a page of its own.
    item->setData(0, kPageRole, static_cast<int>(pages_.size()));
    page->sheet_ = this;
    // The three vectors grow together; the index stored in the item above is the slot filled here.
    pages_.push_back(page);
    items_.push_back(item);
    pageCaptions_.emplace_back();
    stack_->addWidget(page);
    if (QTreeWidgetItem* p = item->parent())
        p->setExpanded(true);
}

CSettingsPage* CVORNPropSheet::GetPage(int index) const
{
    if (index < 0 || index >= static_cast<int>(pages_.size()))
        return nullptr;
    return pages_[static_cast<std::size_t>(index)];
}

int CVORNPropSheet::GetPageIndex(const CSettingsPage* page) const
{
    // Null would otherwise match a slot emptied by PageDestroyed.
    if (!page)
        return -1;
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] == page)
            return static_cast<int>(i);
    return -1;
}

void CVORNPropSheet::SetEmptyPageText(const std::string& text)
{
    emptyPage_->setText(QString::fromStdString(text));
}

bool CVORNPropSheet::Create()
{
    if (created_)
        return true;
    // Set before SetActivePage is called, which would otherwise only record the index.
    created_ = true;
    if (active_ < 0 || active_ >= GetPageCount())
        active_ = GetPageCount() > 0 ? 0 : -1;
    // active_ held the page requested earlier. It is reset to -1 so that SetActivePage sees a
    // change and does the full activation.
    int first = active_;
    active_ = -1;
    if (first >= 0)
        SetActivePage(first);
    // Made hidden, perhaps long before it is first shown.
    stale_ = true;
    return true;
}

bool CVORNPropSheet::SetActivePage(int index)
{
    CSettingsPage* page = GetPage(index);
    if (!page)
        return false;
    if (!created_) {
        // Remembered as the page to select when the window is created.
        active_ = index;
        return true;
    }
    // Selecting the page already shown does nothing unless its window is missing or the sheet was
    // hidden in between.
    if (index != active_ || !page->IsCreated() || stale_) {
        active_ = index;
        stale_ = false;
        stack_->setCurrentWidget(page);
        QTreeWidgetItem* item = items_[static_cast<std::size_t>(index)];
        if (tree_->currentItem() != item) {
            // With signals on, this selection would come back through OnTreeSelection into this
            // method before the page is activated.
            QSignalBlocker block(tree_);
            tree_->setCurrentItem(item);
        }
        // The title follows the page shown, also for pages that set it only once.
        const std::string& own = pageCaptions_[static_cast<std::size_t>(index)];
        setWindowTitle(own.empty() ? caption_ : QString::fromStdString(own));
        page->Activate();
    }
    return true;
}

void CVORNPropSheet::SetPageCaption(const CSettingsPage* page, const std::string& caption)
{
    const int index = GetPageIndex(page);
    if (index < 0)
        return;
    pageCaptions_[static_cast<std::size_t>(index)] = caption;
    // Other pages' captions are only stored; SetActivePage shows them later.
    if (index == active_)
        setWindowTitle(QString::fromStdString(caption));
}

void CVORNPropSheet::OnTreeSelection()
{
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item)
        return;
    int index = item->data(0, kPageRole).toInt();
    if (index < 0 || !GetPage(index)) {
        stack_->setCurrentWidget(emptyPage_);
        setWindowTitle(caption_);
        // With no active page, returning to the earlier page counts as a change and activates it
        // again.
        active_ = -1;
        return;
    }
    SetActivePage(index);
}

void CVORNPropSheet::ShowCentered()
{
    if (!created_)
        Create();
    // Shown (again) without a page selected since it was hidden: the page it shows fills anew.
    else if (stale_ && active_ >= 0)
        SetActivePage(active_);
    // Create leaves stale_ set; without this reset, selecting the page now shown would activate it
    // a second time.
    stale_ = false;
    show();
    raise();
    QWidget* owner = parentWidget();
    QRect area = owner ? owner->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid()) {
        // Measured after show(), since the window frame can be part of the geometry only then.
        QRect r = frameGeometry();
        r.moveCenter(area.center());
        move(r.topLeft());
    }
}

void CVORNPropSheet::SurveyChanged(const CSurvey* survey)
{
    for (CSettingsPage* page : pages_)
        if (page && page->IsCreated())
            page->OnSurveyChanged(survey);
}

void CVORNPropSheet::setVisible(bool visible)
{
    // hide() ends up here, so OK, Cancel, Escape and closing all mark the page stale. Hiding a
    // sheet that is already hidden changes nothing.
    if (!visible && isVisible())
        stale_ = true;
    QDialog::setVisible(visible);
}

bool CVORNPropSheet::Apply()
{
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        CSettingsPage* page = pages_[i];
        if (!page || !page->IsCreated())
            continue;
        // The first refusal ends the pass. If the second of three pages refuses, the first has
        // already applied, the third is not asked, and modified_ is cleared on none.
        if (!page->OnApply()) {
            SetActivePage(static_cast<int>(i));
            return false;
        }
    }
    for (CSettingsPage* page : pages_)
        if (page)
            page->modified_ = false;
    UpdateApplyButton();
    return true;
}

void CVORNPropSheet::OnOk()
{
    if (Apply())
        hide();
}

void CVORNPropSheet::UpdateApplyButton()
{
    bool any = false;
    for (CSettingsPage* page : pages_)
        any = any || (page && page->IsModified());
    apply_->setEnabled(any);
}

void CVORNPropSheet::PageDestroyed(CSettingsPage* page)
{
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] == page) {
            // The slot is emptied, not erased, because erasing would shift the indices stored in
            // the tree items and in active_. The item becomes a plain category that a later page
            // may reuse.
            pages_[i] = nullptr;
            items_[i]->setData(0, kPageRole, -1);
            if (active_ == static_cast<int>(i))
                active_ = -1;
        }
    }
}

void CVORNPropSheet::closeEvent(QCloseEvent* event)
{
    // Hidden, not destroyed: the next Tools > Settings shows the same window.
    event->ignore();
    hide();
}

void CVORNPropSheet::reject()
{
    // QDialog turns Escape into reject(); here it only hides the sheet, as Cancel does.
    hide();
}
