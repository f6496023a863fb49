#pragma once
// The "Line Events" page of the Event Window: every line begun, ended or left in the open
// survey, in the order they happened. The frame, which keeps the survey's line events, sets
// the list whole when a survey opens or closes and adds each new event.
#include "events/LineEvent.h"

#include <QWidget>

#include <string>
#include <vector>

class CEventListModel;
class QTableView;

class CLineEventList : public QWidget {
public:
    explicit CLineEventList(QWidget* parent = nullptr);

    // surveyStart: the first SYNC time of the survey, the origin of the Time column.
    void SetEvents(const std::vector<CLineEvent>& events, double surveyStart);
    void Add(const CLineEvent& event, double surveyStart);
    // The survey's first SYNC time once it is known (a survey opening is read after its events
    // are shown): every time moves to it.
    void SetSurveyStart(double surveyStart);

    int Count() const { return static_cast<int>(m_events.size()); }
    // What a cell reads: Time, Event, Line, Ping, Latitude, Longitude.
    std::string CellText(int row, int column) const;
    QTableView* View() const { return m_view; }

private:
    std::vector<CLineEvent> m_events;
    double m_surveyStart = 0;
    CEventListModel* m_model;
    QTableView* m_view;
};
