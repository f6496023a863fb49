#pragma once
// The base of every event logged against a survey (markers, layback events).

class CVORNEvent {
public:
    CVORNEvent() { SetDefaults(); }
    virtual ~CVORNEvent() = default;
    CVORNEvent(const CVORNEvent&) = default;
    CVORNEvent& operator=(const CVORNEvent&) = default;

    void SetDefaults();
    // A live event of its store: its id is its slot there.
    bool IsValid() const { return id >= 0; }

    int id;                  // slot in the store; -1 for a default, template or deleted record
    double Time;             // seconds on the sonar elements' time scale
    double RealTime;         // seconds; markers set it, layback events leave 0
    int SonarElementIndex;   // ping the event was made on; -1 none
};
