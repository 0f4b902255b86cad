#pragma once

#include "capture/WindowRowsModel.h"

#include <QItemSelectionModel>
#include <QObject>

// The window-list rows and which of them are selected, for the table that
// shows them. A new content clears the selection: no row is chosen by itself.
class WindowArrayController : public QObject {
    Q_OBJECT

public:
    explicit WindowArrayController(QObject* parent = nullptr);

    WindowRowsModel* model() { return &rowsModel; }
    QItemSelectionModel* selectionModel() { return &selection; }

    void setContent(QList<WindowRow> rows);
    const QList<WindowRow>& content() const { return rowsModel.rows(); }
    // The selected rows, in the list's order.
    QList<WindowRow> selectedObjects() const;
    QList<int> selectionIndexes() const;
    void setSelectionIndexes(const QList<int>& rows);

signals:
    // Each change of the selection, whatever made it.
    void selectionIndexesChanged();

private:
    WindowRowsModel rowsModel;
    QItemSelectionModel selection;
};
