// The Contacts window's list: sorted by each column's value (not its text), filtered by the
// least height and score, the rejected hidden, a contact found again kept in its one row.
#include "contacts/ContactListModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TContactEntry Entry(int ping, double height, double score, ContactState state = ContactState::Proposed)
{
    TContactEntry e;
    e.found.contact.ping = ping;
    e.found.contact.firstPing = ping - 2;
    e.found.contact.lastPing = ping + 2;
    e.found.contact.slantRange = 20;
    e.found.contact.height = height;
    e.found.contact.score = score;
    e.found.time = 1700000000 + ping;
    e.state = state;
    return e;
}

std::vector<int> Pings(const CContactFilter& filter)
{
    std::vector<int> pings;
    for (int r = 0; r < filter.rowCount(); ++r)
        pings.push_back(filter.data(filter.index(r, CContactListModel::Time), CContactListModel::kSortRole).toInt() -
                        1700000000);
    return pings;
}

} // namespace

TEST(ContactList, SortsByValueAndFiltersByHeightScoreAndState)
{
    CContactListModel model;
    model.Add(Entry(100, 10.5, 0.9));
    model.Add(Entry(200, 2.0, 0.3));
    model.Add(Entry(300, 9.0, 0.6));
    model.Add(Entry(400, 0.6, 0.8, ContactState::Rejected));
    model.Add(Entry(500, 0.7, 0.7));
    // Found again by the search: its row, not a new one.
    model.Add(Entry(501, 0.7, 0.7));
    ASSERT_EQ(model.rowCount(), 5);

    CContactFilter filter;
    filter.setSourceModel(&model);
    struct Case {
        int column;
        Qt::SortOrder order;
        double leastHeight, leastScore;
        std::vector<int> pings;
    };
    const Case cases[] = {
        // "10.5" sorts before "2.0" as text: by value it is the highest.
        {CContactListModel::Height, Qt::DescendingOrder, 0, 0, {100, 300, 200, 501}},
        {CContactListModel::Height, Qt::AscendingOrder, 0, 0, {501, 200, 300, 100}},
        {CContactListModel::Score, Qt::DescendingOrder, 0, 0, {100, 501, 300, 200}},
        {CContactListModel::Time, Qt::AscendingOrder, 1.0, 0, {100, 200, 300}},
        {CContactListModel::Time, Qt::AscendingOrder, 0, 0.65, {100, 501}},
        {CContactListModel::Time, Qt::AscendingOrder, 2.0, 0.5, {100, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        filter.SetLeastHeight(c.leastHeight);
        filter.SetLeastScore(c.leastScore);
        filter.sort(c.column, c.order);
        EXPECT_EQ(Pings(filter), c.pings);
    }

    // Rejecting hides it at once; accepting shows it as accepted.
    filter.SetLeastHeight(0);
    filter.SetLeastScore(0);
    filter.sort(CContactListModel::Time, Qt::AscendingOrder);
    model.SetState(1, ContactState::Rejected, -1);
    model.SetState(0, ContactState::Accepted, 4);
    EXPECT_EQ(Pings(filter), (std::vector<int>{100, 300, 501}));
    EXPECT_EQ(filter.data(filter.index(0, CContactListModel::State), Qt::DisplayRole).toString(), "accepted");
}
