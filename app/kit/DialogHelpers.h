#pragma once
// Shared dialog behaviour: the kit look for plain child controls, check box and number
// exchange between controls and values, and the selection helpers of report lists.
#include <QWidget>

class CUnitSettings;
class QAbstractItemView;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QStyle;

// The program's control style (Fusion), shared by every control that takes the kit's look.
QStyle* KitStyle();

// Gives every direct plain child control of the window the kit's look: labels, edits, combo
// boxes, push buttons, check boxes, radio buttons and group boxes. Children that already have
// a style of their own (the dialog's own styled members) keep it; other kinds and the
// children's children are left alone. Repeated calls change nothing.
void SubclassAllControlsDynamically(QWidget* window);

// Fills the combo box with the selectable ranges in the length display unit, corrects the
// range (metres) to a listed value and selects it; writes the bounds in the display unit.
void FillRangeComboBox(QComboBox* combo, double* range, double* minimum, double* maximum, double* step,
                       const CUnitSettings* units);

// Direction of a data exchange: loading shows the values, saving reads them back.
struct CDataExchange {
    bool m_bSaveAndValidate = false;
};

// Check box state to and from a bool; only a fully checked box reads as true.
void DDX_CheckBool(CDataExchange* dx, QCheckBox* box, bool& value);
// Shows the value with the show format; reads the text back with the scan format. Text that
// does not parse leaves the value unchanged.
void DDX_TextDouble(CDataExchange* dx, QLineEdit* edit, double& value, const char* showFormat,
                    const char* scanFormat);

// Report lists: rows are the view's model rows; the focus is the current index.
int GetSingleSelectedItem(QAbstractItemView& list);
int GetFocusedListItem(QAbstractItemView& list);
void FocusListItem(QAbstractItemView& list, int row, bool ensureVisible);
void SelectListItem(QAbstractItemView& list, int row, bool ensureVisible);
