/*
 * Shows line events in a table whose model holds no text of its own: it calls back into CellText
 * for a cell, and CellText reads this widget's copy of the events. Data therefore goes into
 * m_events and m_surveyStart first, and the model is told the new count after that.
 */
#include "events/LineEventList.h"

#include "app/kit/Utilities.h"
#include "events/EventListModel.h"
#include "platform/Format.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

CLineEventList::CLineEventList(QWidget* parent)
    : QWidget(parent),
      m_model(new CEventListModel([this](int r, int c) { return QString::fromStdString(CellText(r, c)); }, this)),
      m_view(new QTableView(this))
{
    m_model->SetHeadings({"Time", "Event", "Line", "Ping", "Latitude", "Longitude"});
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

void CLineEventList::SetEvents(const std::vector<CLineEvent>& events, double surveyStart)
{
    m_events = events;
    m_surveyStart = surveyStart;
    m_model->Reset(Count());
}

void CLineEventList::Add(const CLineEvent& event, double surveyStart)
{
    m_events.push_back(event);
    // The survey's start may have come after it opened, with its first SYNC: every time moves.
    if (surveyStart != m_surveyStart) {
        m_surveyStart = surveyStart;
        m_model->Reset(Count());
    } else {
        // With the origin unchanged the rows already shown still read right, so the model hears of
        // the added row alone.
        m_model->Appended(Count());
    }
    m_view->scrollToBottom();
}

void CLineEventList::SetSurveyStart(double surveyStart)
{
    if (surveyStart == m_surveyStart)
        return;
    m_surveyStart = surveyStart;
    m_model->Reset(Count());
}

std::string CLineEventList::CellText(int row, int column) const
{
    // Tested before the cast below, which would turn a negative row into a huge index.
    if (row < 0 || row >= Count())
        return {};
    const CLineEvent& e = m_events[static_cast<std::size_t>(row)];
    switch (column) {
    // With a survey start of 100, an event at 160 reads as a duration of 60.
    case 0: return FormatDuration(e.Time - m_surveyStart);
    case 1: return e.KindText();
    case 2: return e.LineName;
    case 3: return e.SonarElementIndex >= 0 ? platform::Format("%d", e.SonarElementIndex) : "--";
    case 4: return platform::Format("%.6f", e.Latitude);
    case 5: return platform::Format("%.6f", e.Longitude);
    default: return {};
    }
}
