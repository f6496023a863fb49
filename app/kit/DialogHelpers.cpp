/*
 * Offers free functions that dialogs call on their own controls: one shared style object, a
 * two-way exchange between controls and values, and list helpers that treat focus (the current
 * index) and selection separately. The functions that set a list row check it through RowIndex and
 * ignore one outside the model, while a negative row clears the focus or the selection.
 */
#include "app/kit/DialogHelpers.h"

#include "app/kit/Utilities.h"
#include "platform/Format.h"
#include "settings/UnitSettings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleFactory>

#include <clocale>
#include <cstdio>
#include <set>

QStyle* KitStyle()
{
    // Created on the first call and then reused. QWidget::setStyle does not take ownership, so the
    // application object is made the owner.
    static QStyle* style = [] {
        QStyle* s = QStyleFactory::create("Fusion");
        if (s && qApp)
            s->setParent(qApp);
        return s;
    }();
    return style;
}

namespace {

// className reports the nearest class that has Q_OBJECT, so a subclass without that macro matches
// under the name of its Qt base.
bool IsKitControlKind(QWidget* w)
{
    // Exact kinds only: a button of another sort (tool buttons, owner-drawn kinds) and every
    // other control stay as they are.
    const char* name = w->metaObject()->className();
    static const std::set<std::string> kinds = {"QLabel",      "QLineEdit",   "QPlainTextEdit", "QComboBox",
                                                "QPushButton", "QCheckBox",   "QRadioButton",   "QGroupBox"};
    return kinds.count(name) > 0;
}

} // namespace

void SubclassAllControlsDynamically(QWidget* window)
{
    if (!window)
        return;
    QStyle* style = KitStyle();
    if (!style)
        return;
    for (QObject* child : window->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow() || !IsKitControlKind(w))
            continue;
        // A control with a style of its own is already attached.
        if (w->testAttribute(Qt::WA_SetStyle))
            continue;
        // setStyle also sets WA_SetStyle, which makes the test above skip this control on the next
        // call.
        w->setStyle(style);
    }
}

void FillRangeComboBox(QComboBox* combo, double* range, double* minimum, double* maximum, double* step,
                       const CUnitSettings* units)
{
    if (!combo || !units)
        return;
    int selected = 0;
    std::vector<std::string> entries = BuildRangeList(range, minimum, maximum, step, *units, &selected);
    // Clearing, filling and selecting would each be able to signal an index change; the blocker
    // keeps the dialog's handlers from reacting to a half-built list.
    QSignalBlocker block(combo);
    combo->clear();
    for (const auto& e : entries)
        combo->addItem(QString::fromStdString(e));
    combo->setCurrentIndex(selected);
}

void DDX_CheckBool(CDataExchange* dx, QCheckBox* box, bool& value)
{
    if (!dx || !box)
        return;
    if (dx->m_bSaveAndValidate)
        value = box->checkState() == Qt::Checked;
    else
        box->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}

void DDX_TextDouble(CDataExchange* dx, QLineEdit* edit, double& value, const char* showFormat,
                    const char* scanFormat)
{
    if (!dx || !edit || !showFormat || !scanFormat)
        return;
    if (!dx->m_bSaveAndValidate) {
        edit->setText(QString::fromStdString(platform::Format(showFormat, value)));
        return;
    }
    std::string text = edit->text().toStdString();
    // The scan format must read exactly one double, as "%lf" does; "%f" would store a float here.
    // With "%lf" the text "12.5 m" gives 12.5, since sscanf stops at the first character that does
    // not fit.
    double parsed = 0;
    // The process keeps LC_NUMERIC at "C"; a decimal point is always a point.
    if (std::sscanf(text.c_str(), scanFormat, &parsed) == 1)
        value = parsed;
}

namespace {

// Gives an invalid index for a view without a model or a row outside 0 to rowCount - 1, so callers
// need just one isValid test.
QModelIndex RowIndex(QAbstractItemView& list, int row)
{
    QAbstractItemModel* model = list.model();
    if (!model || row < 0 || row >= model->rowCount(list.rootIndex()))
        return {};
    return model->index(row, 0, list.rootIndex());
}

} // namespace

int GetSingleSelectedItem(QAbstractItemView& list)
{
    QItemSelectionModel* sel = list.selectionModel();
    if (!sel)
        return -1;
    // selectedRows reports rows whose columns are all selected, so a list with several columns has
    // to select whole rows. No selection and a multiple selection both give -1.
    QModelIndexList rows = sel->selectedRows();
    return rows.size() == 1 ? rows.front().row() : -1;
}

int GetFocusedListItem(QAbstractItemView& list)
{
    QItemSelectionModel* sel = list.selectionModel();
    if (!sel || !sel->currentIndex().isValid())
        return -1;
    return sel->currentIndex().row();
}

void FocusListItem(QAbstractItemView& list, int row, bool ensureVisible)
{
    QItemSelectionModel* sel = list.selectionModel();
    if (!sel)
        return;
    if (row < 0) {
        sel->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    QModelIndex index = RowIndex(list, row);
    if (!index.isValid())
        return;
    // Skipped when the row already has the focus, which keeps the current column. NoUpdate moves
    // the focus without changing the selection.
    if (GetFocusedListItem(list) != row)
        sel->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (ensureVisible)
        list.scrollTo(index, QAbstractItemView::EnsureVisible);
}

void SelectListItem(QAbstractItemView& list, int row, bool ensureVisible)
{
    QItemSelectionModel* sel = list.selectionModel();
    if (!sel)
        return;
    if (row < 0) {
        // The current index stays, so the focus survives the cleared selection.
        sel->clearSelection();
        return;
    }
    QModelIndex index = RowIndex(list, row);
    if (!index.isValid())
        return;
    // Replaces the former selection with the whole row and moves the focus there in the same step.
    sel->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (ensureVisible)
        list.scrollTo(index, QAbstractItemView::EnsureVisible);
}
