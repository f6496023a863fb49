#pragma once
// A report list's model over rows kept elsewhere: cell texts are asked for only when shown,
// so filling a list of many events costs the records, not their texts.
#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

class CEventListModel : public QAbstractTableModel {
public:
    using CellText = std::function<QString(int row, int column)>;

    CEventListModel(CellText cell, QObject* parent = nullptr) : QAbstractTableModel(parent), m_cell(std::move(cell)) {}

    void SetHeadings(const QStringList& headings)
    {
        beginResetModel();
        m_headings = headings;
        endResetModel();
    }
    // The rows the store holds now; the view's selection is cleared.
    void Reset(int rows)
    {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
    void Appended(int rows)
    {
        if (rows <= m_rows) {
            Reset(rows);
            return;
        }
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows)
            return {};
        return m_cell(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section < m_headings.size())
            return m_headings[section];
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }

private:
    CellText m_cell;
    QStringList m_headings;
    int m_rows = 0;
};
