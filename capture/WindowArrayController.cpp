#include "capture/WindowArrayController.h"

#include <algorithm>

WindowArrayController::WindowArrayController(QObject* parent)
    : QObject(parent), rowsModel(this), selection(&rowsModel) {
    connect(&selection, &QItemSelectionModel::selectionChanged, this,
            &WindowArrayController::selectionIndexesChanged);
}

void WindowArrayController::setContent(QList<WindowRow> rows) {
    // A reset drops the selection without a word: say it first.
    if (selection.hasSelection())
        selection.clearSelection();
    rowsModel.setRows(std::move(rows));
}

QList<int> WindowArrayController::selectionIndexes() const {
    QList<int> rows;
    for (const QModelIndex& index : selection.selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<WindowRow> WindowArrayController::selectedObjects() const {
    QList<WindowRow> rows;
    for (const int row : selectionIndexes())
        rows.append(content()[row]);
    return rows;
}

void WindowArrayController::setSelectionIndexes(const QList<int>& rows) {
    QItemSelection chosen;
    const int last = rowsModel.columnCount() - 1;
    for (const int row : rows)
        if (row >= 0 && row < rowsModel.rowCount())
            chosen.select(rowsModel.index(row, 0), rowsModel.index(row, last));
    selection.select(chosen, QItemSelectionModel::ClearAndSelect);
}
