#pragma once

#include "bridge/DesktopControls.h"
#include "ui/Project.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QTableView>

#include <functional>

class CProjects;
class QTableView;
struct ClientRecords;

// The project table's rows and the choice of the active project. The engine
// clears and appends rows from the main service thread; the rows themselves
// change only on the GUI thread, in the order of the calls.
class ListViewDelegate : public QAbstractTableModel, public IProjectListController {
    Q_OBJECT

public:
    static constexpr const char* kColumns[2] = {"projectName", "projectStatus"};

    explicit ListViewDelegate(QObject* parent = nullptr);

    // The table this object serves; its selection drives the choice.
    void setTableView(QTableView* view);
    QTableView* tableView() const { return table; }
    // The project list and the active project a choice reads and sets; the
    // launch fills them in (not owned).
    void setRecords(const ClientRecords* shared) { records = shared; }

    // Any thread.
    void clearTable() override;
    void addProject(const std::string& jobName, const std::string& status) override;
    // GUI thread: every project of the list, in byte-wise job-name order.
    void reloadProjects(CProjects* list);
    // GUI thread: the table view reads the rows again.
    void reload();
    // GUI thread: the choice of the active project after a selection change.
    void tableViewSelectionDidChange();

    const QList<Project>& rows() const { return tableContents; }
    bool reloading() const { return onReload; }

    // Asks "Set this Project as active?"; true for OK. Empty: a modal message box.
    std::function<bool()> confirmChoice;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void appendRow(const QString& name, const QString& status);
    void removeAllRows();
    bool askQuestion();

    QList<Project> tableContents;
    QPointer<QTableView> table;
    const ClientRecords* records = nullptr;
    bool onReload = false;
};
