#include "navigation/LaybackOffsetsDlg.h"

#include "app/kit/Messages.h"
#include "app/kit/MessageArgs.h"
#include "navigation/LaybackFields.h"
#include "platform/MessageBox.h"
#include "platform/Wnd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>

CLaybackOffsetsDlg::CLaybackOffsetsDlg(QWidget* parent) : CBDialog(IDD, parent)
{
    setObjectName("LaybackOffsetsDlg");
    setWindowTitle("Navigation Offsets Worksheet");
    auto makeEdit = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->resize(60, 20);
        return e;
    };
    auto makeUnit = [this](int id) {
        auto* l = new QLabel("Units", this);
        l->setObjectName(QString::number(id));
        l->resize(40, 16);
        // Labels stand on the drawing: white text, no background of their own.
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(p);
        l->setAutoFillBackground(false);
        return l;
    };
    m_x = makeEdit(1245);
    m_xUnit = makeUnit(1636);
    m_y = makeEdit(1234);
    m_yUnit = makeUnit(1634);
    m_z = makeEdit(1241);
    m_zUnit = makeUnit(1635);
    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName("1");
    m_ok->setDefault(true);
    m_ok->resize(75, 23);
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName("2");
    m_cancel->resize(75, 23);
    connect(m_ok, &QPushButton::clicked, this, &CLaybackOffsetsDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CLaybackOffsetsDlg::reject);
}

QLineEdit* CLaybackOffsetsDlg::Edit(int id) const
{
    return id == 1245 ? m_x : id == 1234 ? m_y : id == 1241 ? m_z : nullptr;
}

QLabel* CLaybackOffsetsDlg::UnitLabel(int id) const
{
    return id == 1636 ? m_xUnit : id == 1634 ? m_yUnit : id == 1635 ? m_zUnit : nullptr;
}

int CLaybackOffsetsDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CLaybackOffsetsDlg::Place(QLineEdit* edit, QLabel* unit, int left, int centre)
{
    edit->move(left, centre - edit->height() / 2);
    unit->move(left + edit->width() + 3, centre - unit->height() / 2);
}

void CLaybackOffsetsDlg::OnInitDialog()
{
    SetBitmapMode(1);
    SetBitmap(WorksheetPicture());
    setFixedSize(500, 375);
    Place(m_x, m_xUnit, 248, 271);
    Place(m_y, m_yUnit, 156, 33);
    Place(m_z, m_zUnit, 182, 131);
    m_ok->move(397, 257);
    m_cancel->move(397, m_ok->y() + m_ok->height() + 5);

    if (CWnd* frame = GetMainWindow())
        if (const CUnitSettings* units = MsgResult<WM_VORN_GETUNITSETTINGS>(frame->SendMessage(WM_VORN_GETUNITSETTINGS)))
            m_units = *units;
    const QString unit = QString::fromStdString(m_units.GetLengthUnitName(true));
    for (QLabel* l : {m_xUnit, m_yUnit, m_zUnit})
        l->setText(unit);
    m_xOffset = m_units.LengthToDisplay(m_xOffset);
    m_yOffset = m_units.LengthToDisplay(m_yOffset);
    m_zOffset = m_units.LengthToDisplay(m_zOffset);
    m_x->setText(QString::fromStdString(layback::FieldText(m_xOffset)));
    m_y->setText(QString::fromStdString(layback::FieldText(m_yOffset)));
    m_z->setText(QString::fromStdString(layback::FieldText(m_zOffset)));
}

void CLaybackOffsetsDlg::accept()
{
    double read[3];
    QLineEdit* const edits[3] = {m_x, m_y, m_z};
    for (int i = 0; i < 3; ++i) {
        if (!layback::ParseField(edits[i]->text().toStdString(), &read[i])) {
            platform::AfxMessageBox(layback::kNotANumber, platform::MB_OK | platform::MB_ICONEXCLAMATION);
            edits[i]->setFocus();
            edits[i]->selectAll();
            return;
        }
    }
    m_xOffset = m_units.LengthFromDisplay(read[0]);
    m_yOffset = m_units.LengthFromDisplay(read[1]);
    m_zOffset = m_units.LengthFromDisplay(read[2]);
    CBDialog::accept();
}

QLine CLaybackOffsetsDlg::DimensionLine(UINT editId)
{
    // In the dialog's coordinates, which are the picture's: each field sits beside its line.
    switch (editId) {
    case 1245: return QLine(238, 255, 238, 285);  // X: the antenna's fore-and-aft line across to the tow point
    case 1234: return QLine(80, 40, 310, 40);     // Y: the stern forward to the antenna
    case 1241: return QLine(170, 120, 170, 160);  // Z: the tow point down to the water
    default: return QLine();
    }
}

QPixmap CLaybackOffsetsDlg::WorksheetPicture()
{
    // The dialog shows the top 500 x 375 pixels.
    QPixmap pixmap(500, 500);
    pixmap.fill(QColor(0, 51, 102));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor sea(0, 102, 153);
    const QPen line(Qt::white, 1.5);
    const QPen dimension(QColor(255, 204, 0), 1.5, Qt::DashLine);
    const QPen extension(QColor(255, 204, 0), 1, Qt::DotLine);

    // Side view: water line, hull, antenna mast, tow point at the stern, cable and towfish.
    p.fillRect(QRect(0, 160, 500, 70), sea);
    p.setPen(line);
    QPainterPath hull;
    hull.moveTo(60, 150);
    hull.lineTo(340, 150);
    hull.lineTo(320, 175);
    hull.lineTo(80, 175);
    hull.closeSubpath();
    p.fillPath(hull, QColor(200, 200, 200));
    p.drawPath(hull);
    p.drawLine(310, 150, 310, 60);          // antenna mast
    p.drawEllipse(QPointF(310, 56), 5, 5);  // antenna
    p.drawLine(80, 150, 80, 120);           // tow point post at the stern
    p.drawLine(80, 120, 20, 211);           // cable
    p.fillRect(QRect(5, 211, 30, 10), Qt::yellow);  // towfish
    p.setPen(extension);
    p.drawLine(80, 120, 80, 36);            // stern up to the Y line
    p.drawLine(80, 120, 174, 120);          // tow point across to the Z line
    p.setPen(dimension);
    p.drawLine(DimensionLine(1234));
    p.drawLine(DimensionLine(1241));
    p.drawLine(20, 160, 20, 211);           // depth

    // Top view: hull from above, the antenna line, the X offset across and the cable astern.
    p.setPen(line);
    QPainterPath deck;
    deck.moveTo(60, 240);
    deck.lineTo(330, 240);
    deck.lineTo(370, 270);
    deck.lineTo(330, 300);
    deck.lineTo(60, 300);
    deck.closeSubpath();
    p.fillPath(deck, QColor(200, 200, 200));
    p.drawPath(deck);
    p.drawEllipse(QPointF(310, 255), 5, 5);  // antenna
    p.drawLine(60, 285, 10, 285);            // cable astern from the tow point
    p.fillRect(QRect(0, 280, 12, 10), Qt::yellow);
    p.setPen(extension);
    p.drawLine(60, 255, 305, 255);           // antenna's fore-and-aft line
    p.drawLine(60, 285, 242, 285);           // tow point across to the X line
    p.setPen(dimension);
    p.drawLine(DimensionLine(1245));
    return pixmap;
}
