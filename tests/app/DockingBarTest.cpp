/*
 * Checks dock panes that slide over a main window's central view instead of taking room from it.
 * The first test sets up the hiding areas, hosts two panes on the right side and follows them
 * through showing, moving, resizing and clicking, comparing sizes and screen positions with those
 * of the view. The second reads the frame's own popup menu and looks there for the title of each
 * edge's area.
 */
#include "app/kit/DockingBar.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

// The minimum width of 420 is the lower bound the panes' width is checked against later.
QWidget* Content(QWidget* parent = nullptr)
{
    auto* w = new QWidget(parent);
    w->setMinimumSize(420, 500);
    return w;
}

} // namespace

TEST(AutoHideTest, PanesSlideOverTheViewWithoutResizingItAndCloseAtAClickElsewhere)
{
    QMainWindow frame;
    auto* view = new QWidget;
    view->setMinimumSize(500, 400);
    frame.setCentralWidget(view);
    ASSERT_TRUE(CAutoHideArea::Install(&frame));
    auto first = std::make_unique<CDockingBar>();
    auto second = std::make_unique<CDockingBar>();
    QWidget* firstContent = Content();
    first->SetHostedWindow(firstContent, nullptr);
    second->SetHostedWindow(Content(), nullptr);
    const auto sides = Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea;
    ASSERT_TRUE(first->CreateBar(&frame, "First", 901, sides, Qt::RightDockWidgetArea, true, false));
    ASSERT_TRUE(second->CreateBar(&frame, "Second", 902, sides, Qt::RightDockWidgetArea, true, false));
    frame.resize(1000, 700);
    frame.show();
    QApplication::processEvents();
    // Taken after the events have run, so that the layout has settled before it serves as the
    // reference.
    const QSize before = frame.size();
    const QSize viewBefore = view->size();

    // Both open on one side: the frame and its view keep their size.
    first->show();
    second->show();
    QApplication::processEvents();
    EXPECT_EQ(frame.size(), before);
    EXPECT_EQ(view->size(), viewBefore);
    EXPECT_EQ(frame.dockWidgetArea(first.get()), Qt::RightDockWidgetArea);
    // Over the view, along its right edge, as tall as the view.
    const QRect viewRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    // Both panes must meet the same right edge, top and height, so they overlap one another.
    // Docked one above the other, their contents would need 500 + 500 = 1000 in height, more than
    // the frame's 700.
    for (CDockingBar* bar : {first.get(), second.get()}) {
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->geometry().right(), viewRect.right());
        EXPECT_EQ(bar->geometry().top(), viewRect.top());
        EXPECT_EQ(bar->geometry().height(), viewRect.height());
        EXPECT_GE(bar->geometry().width(), 420);
    }

    // The open panes go with the view when the frame moves and when it changes its size.
    frame.move(frame.pos() + QPoint(40, 30));
    // Side by side, the view and a pane would need at least 500 + 420 = 920, so at 900 they fit
    // only by overlapping.
    frame.resize(900, 650);
    QApplication::processEvents();
    const QRect moved(view->mapToGlobal(QPoint(0, 0)), view->size());
    const QSize resized = frame.size();
    // Without a real change of the view's rectangle, panes left where they were would pass the
    // checks below.
    ASSERT_NE(moved, viewRect);
    for (CDockingBar* bar : {first.get(), second.get()}) {
        EXPECT_EQ(bar->geometry().right(), moved.right());
        EXPECT_EQ(bar->geometry().top(), moved.top());
        EXPECT_EQ(bar->geometry().height(), moved.height());
    }

    // A click on the view closes both.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(second->isVisible());

    // The area's button opens it; a click inside keeps it; the button closes it again.
    QToolButton* button = CAutoHideArea::Find(&frame, Qt::RightDockWidgetArea)->ButtonFor(first.get());
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(first->isVisible());
    QTest::mouseClick(firstContent, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(first->isVisible());
    // The button lies outside the pane, so this also fails if the press closes the pane as a click
    // elsewhere and the button then opens it again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(frame.size(), resized);
    second.reset();
    first.reset();
}

TEST(AutoHideTest, EachAreaHasItsOwnNameInTheToolBarMenu)
{
    QMainWindow frame;
    frame.setCentralWidget(new QWidget);
    ASSERT_TRUE(CAutoHideArea::Install(&frame));
    // The caller owns the menu createPopupMenu returns.
    std::unique_ptr<QMenu> menu(frame.createPopupMenu());
    ASSERT_NE(menu, nullptr);
    // A multiset keeps duplicates: a title shared by two areas counts 2 and a missing one 0, and
    // both fail.
    std::multiset<QString> titles;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            titles.insert(a->text());
    for (Qt::ToolBarArea edge : {Qt::LeftToolBarArea, Qt::RightToolBarArea, Qt::TopToolBarArea, Qt::BottomToolBarArea})
        EXPECT_EQ(titles.count(CAutoHideArea::TitleForEdge(edge)), 1u) << CAutoHideArea::TitleForEdge(edge).toStdString();
}
