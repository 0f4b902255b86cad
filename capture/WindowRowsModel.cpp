#include "capture/WindowRowsModel.h"

const QStringList& WindowRowsModel::keys() {
    static const QStringList k{"applicationName", "windowOrigin", "windowSize",
                               "windowID",        "windowLevel",  "windowOrder"};
    return k;
}

void WindowRowsModel::setRows(QList<WindowRow> rows) {
    beginResetModel();
    content = std::move(rows);
    endResetModel();
}

int WindowRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(content.size());
}

int WindowRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(keys().size());
}

QVariant WindowRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= content.size() || index.column() >= keys().size())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return content[index.row()].value(keys()[index.column()]);
}

const QStringList& WindowRowsModel::headings() {
    static const QStringList h{QStringLiteral("Application"), QStringLiteral("Position"),
                               QStringLiteral("Size"),        QStringLiteral("Window ID"),
                               QStringLiteral("Level"),       QStringLiteral("Order")};
    return h;
}

QVariant WindowRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= keys().size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return headings()[section];
    // The row key the column shows, as the project table gives its own.
    if (role == Qt::UserRole)
        return keys()[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}
