#pragma once
// The rows of the Contacts window: every contact proposed, accepted or rejected, with the
// columns the operator sorts by; and the filter over it that shows those of a least height and
// score and hides the rejected. Sorting goes by each column's value, not its text.
#include "contacts/ContactStates.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

class CContactListModel : public QAbstractTableModel {
public:
    enum Column { Time, Side, Position, Length, Width, Height, Score, State, Columns };
    // The value a column sorts by.
    static constexpr int kSortRole = Qt::UserRole;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Clear();
    // Adds a contact found, or refreshes the row of the same contact (its state kept); the row.
    int Add(const TContactEntry& entry);
    void SetState(int row, ContactState state, int markerId);
    const TContactEntry& Entry(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    const std::vector<TContactEntry>& Entries() const { return m_rows; }

private:
    std::vector<TContactEntry> m_rows;
};

class CContactFilter : public QSortFilterProxyModel {
public:
    CContactFilter();
    void SetLeastHeight(double metres);
    void SetLeastScore(double score);
    double LeastHeight() const { return m_leastHeight; }
    double LeastScore() const { return m_leastScore; }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    double m_leastHeight = 0;
    double m_leastScore = 0;
};
