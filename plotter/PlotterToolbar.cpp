/*
 * Builds the plotter's toolbar from one table of commands and paints the button images in code
 * instead of loading them. Create draws the strip, hands it to the base class with the command
 * list, then sets tips and check states by button position. The readout command's slot is given a
 * text label, which SetReadout updates. Create must therefore run before SetReadout has a label to
 * write to.
 */
#include "plotter/PlotterToolbar.h"

#include "plotter/PlotterModel.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace {

struct Button {
    UINT id;
    const char* tip;
    // True for buttons that stay pressed as a state, false for those that act once per click.
    bool checkable;
};

// The order matters: Commands, MakeStrip and Create all use a row's position as the button index.
// A new row also needs a case in Draw, or its image stays plain grey.
const Button kButtons[] = {
    {CPlotterModel::ID_LENGTH_TOOL, "Length Tool", true},
    {CPlotterModel::ID_WAYPOINT_TOOL, "Waypoint", true},
    {CPlotterModel::ID_MAP_BEARING_LINE, "Map-Bearing Line", true},
    {CPlotterModel::ID_AUTO_CENTER, "Auto Center", true},
    {CPlotterModel::ID_ZOOM_IN, "Zoom In", false},
    {CPlotterModel::ID_ZOOM_OUT, "Zoom Out", false},
    {CPlotterModel::ID_ZOOM_TO_SELECTION, "Zoom To Selection", true},
    {CPlotterModel::ID_CLEAR_DATA, "Clear Data", false},
    {CPlotterModel::ID_TOOL_READOUT, "", false},
};

const QColor kInk(30, 50, 90);
const QColor kAccent(0, 120, 215);

// Uses the pen that Draw has set. The handle starts at (19, 19), about 8.5 units from the centre
// at (13, 13), just outside the circle of radius 8.
void Magnifier(QPainter& p, bool plus)
{
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(13, 13), 8, 8);
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    p.drawLine(QPointF(9, 13), QPointF(17, 13));
    if (plus)
        p.drawLine(QPointF(13, 9), QPointF(13, 17));
}

// One image in a 32-unit square.
void Draw(QPainter& p, UINT command)
{
    // Resets pen and brush so that each image starts as an unfilled outline, whatever the cases
    // below change.
    p.setPen(QPen(kInk, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (command) {
    case CPlotterModel::ID_LENGTH_TOOL:
        p.drawLine(QPointF(5, 27), QPointF(27, 5));
        p.drawLine(QPointF(3, 23), QPointF(9, 29));
        p.drawLine(QPointF(23, 3), QPointF(29, 9));
        break;
    case CPlotterModel::ID_WAYPOINT_TOOL: {
        p.drawLine(QPointF(8, 29), QPointF(8, 4));
        QPolygonF flag;
        flag << QPointF(8, 4) << QPointF(26, 9) << QPointF(8, 15);
        p.setBrush(QColor(0, 125, 0));
        p.drawPolygon(flag);
        break;
    }
    case CPlotterModel::ID_MAP_BEARING_LINE:
        p.setPen(QPen(QColor(0, 160, 0), 2.0));
        // The line is drawn first and the filled shape over it, so it shows only above the tip,
        // from y 12 up to 3.
        p.drawLine(QPointF(16, 28), QPointF(16, 3));
        p.setPen(QPen(kInk, 2.0));
        p.setBrush(QColor(255, 255, 0));
        p.drawPolygon(QPolygonF() << QPointF(16, 12) << QPointF(21, 20) << QPointF(21, 28) << QPointF(11, 28)
                                  << QPointF(11, 20));
        break;
    case CPlotterModel::ID_AUTO_CENTER:
        p.drawEllipse(QPointF(16, 16), 11, 11);
        p.drawLine(QPointF(16, 2), QPointF(16, 9));
        p.drawLine(QPointF(16, 23), QPointF(16, 30));
        p.drawLine(QPointF(2, 16), QPointF(9, 16));
        p.drawLine(QPointF(23, 16), QPointF(30, 16));
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(16, 16), 3, 3);
        break;
    case CPlotterModel::ID_ZOOM_IN: Magnifier(p, true); break;
    case CPlotterModel::ID_ZOOM_OUT: Magnifier(p, false); break;
    case CPlotterModel::ID_ZOOM_TO_SELECTION:
        p.setPen(QPen(kAccent, 2.0, Qt::DashLine));
        p.drawRect(QRectF(4, 4, 24, 20));
        p.setPen(QPen(kInk, 2.0));
        // Starts at (16, 14), the middle of the dashed rectangle, and runs out past its lower
        // right corner.
        p.drawLine(QPointF(16, 14), QPointF(28, 28));
        break;
    case CPlotterModel::ID_CLEAR_DATA:
        p.drawPolyline(QPolygonF() << QPointF(3, 26) << QPointF(10, 18) << QPointF(17, 22) << QPointF(28, 8));
        p.setPen(QPen(QColor(200, 0, 0), 3.0));
        p.drawLine(QPointF(6, 6), QPointF(26, 26));
        break;
    // The readout command ends here and gets a blank image, since Create puts a label in its slot.
    default:
        break;
    }
}

// Squares lie side by side in command order: nine commands at side 32 make a strip of 288 by 32
// pixels.
QPixmap MakeStrip(const std::vector<UINT>& commands, int side = 32)
{
    QPixmap strip(side * static_cast<int>(commands.size()), side);
    // The same grey is passed to LoadToolBar in Create.
    strip.fill(QColor(192, 192, 192));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        p.save();
        // Moving before scaling keeps the offset in pixels: at side 16, image 2 starts at 32,
        // whereas scaling first would halve that to 16. save and restore stop the offsets from
        // adding up.
        p.translate(static_cast<double>(i) * side, 0);
        p.scale(side / 32.0, side / 32.0);
        Draw(p, commands[i]);
        p.restore();
    }
    return strip;
}

} // namespace

CPlotterToolbar::CPlotterToolbar() : CVORNToolBar("Plotter Toolbar") {}

CPlotterToolbar::~CPlotterToolbar() = default;

const std::vector<UINT>& CPlotterToolbar::Commands()
{
    // Built from the table on the first call and kept, so the returned reference stays valid.
    static const std::vector<UINT> commands = [] {
        std::vector<UINT> c;
        for (const Button& b : kButtons)
            c.push_back(b.id);
        return c;
    }();
    return commands;
}

bool CPlotterToolbar::Create(QWidget* parentFrame)
{
    setParent(parentFrame);
    setObjectName(QString("Bar%1").arg(ID_TOOLBAR));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (!LoadToolBar(MakeStrip(Commands()), Commands(), RGB(192, 192, 192)) || GetButtonsCount() < 1)
        return false;
    for (int i = 0; i < GetButtonsCount(); ++i) {
        QAction* a = GetButton(i);
        if (!a)
            continue;
        // Relies on the base class holding the buttons in the order of Commands, without extra
        // entries.
        const Button& b = kButtons[i];
        a->setToolTip(b.tip);
        a->setStatusTip(b.tip);
        a->setObjectName(QString("Command%1").arg(b.id));
        a->setCheckable(b.checkable);
    }
    auto* readout = new QLabel("Tool Readout", this);
    readout->setObjectName("Readout32824");
    readout->setAlignment(Qt::AlignCenter);
    readout->setMinimumWidth(200);
    // m_readout is set only if the label gets its slot; otherwise the label is deleted, and Create
    // still succeeds.
    if (SetButtonCtrl(CommandToIndex(CPlotterModel::ID_TOOL_READOUT), readout)) {
        m_readout = readout;
        // Must be taken before the first SetReadout, which falls back to this colour.
        m_defaultColour = readout->palette().color(QPalette::WindowText);
        SetReadout("0.00 m", 0);
    } else {
        delete readout;
    }
    return true;
}

// A colour of 0 selects the label's original text colour. RGB(0, 0, 0) is also 0, so it gives that
// colour too rather than a forced black.
void CPlotterToolbar::SetReadout(const QString& text, COLORREF colour)
{
    if (!m_readout)
        return;
    m_readout->setText(text);
    QPalette palette = m_readout->palette();
    palette.setColor(QPalette::WindowText,
                     colour ? QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)) : m_defaultColour);
    m_readout->setPalette(palette);
}

QAction* CPlotterToolbar::FindAction(UINT command) const
{
    const int index = CommandToIndex(command);
    return index >= 0 ? GetButton(index) : nullptr;
}

// A command without a button is ignored. setChecked emits toggled but not triggered, so handlers
// of triggered do not run.
void CPlotterToolbar::SetCommandChecked(UINT command, bool checked)
{
    if (QAction* a = FindAction(command))
        a->setChecked(checked);
}
