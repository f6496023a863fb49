/*
 * Holds contacts as rows of a flat table and filters them for display. Add and SetState change the
 * rows and signal it, and the filter, which reads entries straight from the model and not through
 * data, then judges those rows again. Each cell has two forms, text to show and a value to sort
 * by, chosen by the role asked for. Row numbers here are the model's own, so a row taken from the
 * sorted view must be mapped to the source first.
 */
#include "contacts/ContactListModel.h"

#include "platform/Format.h"
#include "recording/TargetExport.h"

namespace {

const char* const kHeaders[] = {"Time", "Side", "Position", "Length (m)", "Width (m)", "Height (m)", "Score", "State"};
// Catches a column added without its header, but not a wrong order: the headers must follow the
// Column enum.
static_assert(std::size(kHeaders) == CContactListModel::Columns);

} // namespace

int CContactListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CContactListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant CContactListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != kSortRole))
        return {};
    const TContactEntry& e = Entry(index.row());
    const CContact& c = e.found.contact;
    const bool sort = role == kSortRole;
    switch (index.column()) {
    case Time:
        return sort ? QVariant(e.found.time) : QString::fromStdString(CTargetExport::IsoTime(e.found.time));
    case Side:
        return c.starboard ? QString("starboard") : QString("port");
    case Position:
        // Sorts below every real latitude, so contacts without a position stay together at one
        // end.
        if (!e.found.placed)
            return sort ? QVariant(-1e9) : QVariant(QString());
        return sort ? QVariant(e.found.latitude)
                    : QString::fromStdString(platform::Format("%.6f, %.6f", e.found.latitude, e.found.longitude));
    case Length:
        return sort ? QVariant(c.length) : QString::number(c.length, 'f', 1);
    case Width:
        return sort ? QVariant(c.width) : QString::number(c.width, 'f', 1);
    case Height:
        return sort ? QVariant(c.height) : QString::number(c.height, 'f', 2);
    case Score:
        return sort ? QVariant(c.score) : QString::number(c.score, 'f', 2);
    case State:
        return sort ? QVariant(static_cast<int>(e.state)) : QVariant(QString(ContactStateName(e.state)));
    default:
        return {};
    }
}

QVariant CContactListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= Columns)
        return {};
    return QString(kHeaders[section]);
}

void CContactListModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int CContactListModel::Add(const TContactEntry& entry)
{
    // The match is tried both ways round, so it does not depend on which of the two is passed
    // first. Only the found part is replaced, so the marker id stays with the row as well as the
    // state.
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (CContactStates::SameContact(m_rows[i].found, entry.found) ||
            CContactStates::SameContact(entry.found, m_rows[i].found)) {
            m_rows[i].found = entry.found;
            const int row = static_cast<int>(i);
            emit dataChanged(index(row, 0), index(row, Columns - 1));
            return row;
        }
    const int row = rowCount();
    // Must come before the push: with 3 rows held, the new one is announced as row 3.
    beginInsertRows({}, row, row);
    m_rows.push_back(entry);
    endInsertRows();
    return row;
}

void CContactListModel::SetState(int row, ContactState state, int markerId)
{
    if (row < 0 || row >= rowCount())
        return;
    m_rows[static_cast<std::size_t>(row)].state = state;
    m_rows[static_cast<std::size_t>(row)].markerId = markerId;
    emit dataChanged(index(row, 0), index(row, Columns - 1));
}

CContactFilter::CContactFilter()
{
    setSortRole(CContactListModel::kSortRole);
    // A row just set to Rejected drops out of the view on the model's dataChanged.
    setDynamicSortFilter(true);
}

void CContactFilter::SetLeastHeight(double metres)
{
    m_leastHeight = metres;
    // Rows already judged keep their old verdict until this call.
    invalidateFilter();
}

void CContactFilter::SetLeastScore(double score)
{
    m_leastScore = score;
    invalidateFilter();
}

bool CContactFilter::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    const auto* model = dynamic_cast<const CContactListModel*>(sourceModel());
    if (!model || parent.isValid() || row < 0 || row >= model->rowCount())
        return false;
    const TContactEntry& e = model->Entry(row);
    // Both limits are inclusive: with a least height of 0.5, a contact of exactly 0.5 stays.
    return e.state != ContactState::Rejected && e.found.contact.height >= m_leastHeight &&
           e.found.contact.score >= m_leastScore;
}
