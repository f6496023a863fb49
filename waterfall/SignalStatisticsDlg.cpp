#include "waterfall/SignalStatisticsDlg.h"

#include "res/Resource.h"

CSignalStatisticsDlg::CSignalStatisticsDlg(QWidget* parent) : CBarDialog(IDD_SIGNAL_STATISTICS_DLG, "Signal Statistics Window", parent) {}

CSignalStatisticsDlg::~CSignalStatisticsDlg() = default;
