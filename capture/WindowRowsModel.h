#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QVariantMap>

// One row of the window list: "applicationName", "windowOrigin", "windowSize"
// (texts), "windowID", "windowLevel", "windowOrder" (numbers).
using WindowRow = QVariantMap;

// The window-list rows as a table, a column per row key in that order, headed in words.
class WindowRowsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    static const QStringList& keys();
    // The column headings a worker reads, one per key.
    static const QStringList& headings();

    void setRows(QList<WindowRow> rows);
    const QList<WindowRow>& rows() const { return content; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<WindowRow> content;
};
