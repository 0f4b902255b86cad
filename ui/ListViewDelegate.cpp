/*
 * Table model for the project list, with two columns: name and status. The engine clears and
 * appends rows from any thread, and those calls are posted to the GUI thread when needed. A
 * selection in the table asks whether to make that project active. It then sets the shared active
 * project under the records mutex and rebuilds the rows from the project list. onReload stops the
 * rebuild's own selection changes from starting another choice.
 */
#include "ui/ListViewDelegate.h"

#include "engine/CProjects.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "ui/ClientRecords.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QThread>

#include <map>

namespace {
// Without an application object this answers false, so the callers post their work instead of
// running it.
bool onGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

ListViewDelegate::ListViewDelegate(QObject* parent) : QAbstractTableModel(parent) {}

void ListViewDelegate::setTableView(QTableView* view) {
    table = view;
    if (!view)
        return;
    // The model is set first: setModel gives the view a new selection model, and only that one's
    // selectionChanged is connected.
    view->setModel(this);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
}

void ListViewDelegate::clearTable() {
    if (onGuiThread()) {
        removeAllRows();
        return;
    }
    // The QPointer lets a model destroyed before the posted task runs drop the change.
    QPointer<ListViewDelegate> self(this);
    platform::postToMain([self] {
        if (self)
            self->removeAllRows();
    });
}

void ListViewDelegate::addProject(const std::string& jobName, const std::string& status) {
    // Converted on the calling thread, so the posted task carries its own copies and not the
    // caller's strings.
    const QString name = QString::fromStdString(jobName);
    const QString state = QString::fromStdString(status);
    if (onGuiThread()) {
        appendRow(name, state);
        return;
    }
    QPointer<ListViewDelegate> self(this);
    platform::postToMain([self, name, state] {
        if (self)
            self->appendRow(name, state);
    });
}

void ListViewDelegate::removeAllRows() {
    beginResetModel();
    tableContents.clear();
    endResetModel();
}

void ListViewDelegate::appendRow(const QString& name, const QString& status) {
    const int at = static_cast<int>(tableContents.size());
    // First and last are both the current count: one row at the end, e.g. with 3 rows the new one
    // becomes row 3.
    beginInsertRows({}, at, at);
    tableContents.append(Project{name, status});
    endInsertRows();
}

void ListViewDelegate::reloadProjects(CProjects* list) {
    // The copy is taken under the records lock: the engine changes the list
    // and the active project on its own thread.
    std::multimap<std::string, CProject> entries;
    std::string activeJobId;
    bool haveActive = false;
    if (records && records->mutex) {
        std::lock_guard lock(*records->mutex);
        if (list)
            entries = list->all();
        if (records->activeProject && *records->activeProject) {
            haveActive = true;
            activeJobId = (*records->activeProject)->jobId();
        }
    }
    // The rows are rebuilt after the lock is released, so the view's signals run with the mutex
    // free.
    removeAllRows();
    for (const auto& [jobName, record] : entries) {
        // Only the row whose job id matches the active project's is marked "active"; with no
        // active project every status is empty.
        const bool active = haveActive && record.jobId() == activeJobId;
        appendRow(QString::fromStdString(jobName), active ? QStringLiteral("active") : QString());
    }
    // Cleared only after the rebuild, whose model reset may change the selection; those changes
    // are ignored while it is set.
    onReload = false;
}

bool ListViewDelegate::askQuestion() {
    // A set confirmChoice replaces the message box entirely.
    if (confirmChoice)
        return confirmChoice();
    QMessageBox box(table ? table->window() : nullptr);
    box.setWindowTitle(QStringLiteral("Moxtrel"));
    box.setIcon(QMessageBox::Question);
    box.setText(QStringLiteral("Set this Project as active?"));
    box.setInformativeText(QString());
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    ok->setAccessibleName(QStringLiteral("OK"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.setObjectName(QStringLiteral("setActiveQuestion"));
    box.exec();
    // True only for OK; Cancel, Escape or closing the box give false.
    return box.clickedButton() == ok;
}

void ListViewDelegate::tableViewSelectionDidChange() {
    if (onReload || !table || !table->selectionModel())
        return;
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    if (row < 0 || row >= tableContents.size())
        return;
    // A copy: rows may change while the question is open.
    const Project chosen = tableContents.at(row);
    // Choosing the project that is already active asks nothing.
    if (chosen.projectStatus == QLatin1String("active"))
        return;
    if (!askQuestion())
        return;
    const std::string name = chosen.projectName.toStdString();
    if (!records || !records->mutex || !records->activeProject)
        return;
    // Jobs may share a name: the chosen row is the job of its place among the rows of that name.
    int occurrence = 0;
    for (int above = 0; above < row; ++above)
        occurrence += tableContents.at(above).projectName == chosen.projectName;
    CProjects* projects = nullptr;
    {
        std::lock_guard lock(*records->mutex);
        projects = records->projects;
        const CProject* found = projects ? projects->find(name, occurrence) : nullptr;
        *records->activeProject = found ? std::make_shared<CProject>(*found) : nullptr;
    }
    // Set before the rebuild so the selection changes it causes return early; reloadProjects
    // clears it again.
    onReload = true;
    reloadProjects(projects);
}

void ListViewDelegate::reload() {
    // Every cell read again; the selection and the scroll position stay.
    if (!tableContents.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    platform::systemLog("-- reloading table --");
}

int ListViewDelegate::rowCount(const QModelIndex& parent) const {
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(tableContents.size());
}

int ListViewDelegate::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant ListViewDelegate::data(const QModelIndex& index, int role) const {
    // Rows past the end or columns past 1 give an empty value, which the view shows as nothing.
    if (!index.isValid() || index.row() >= tableContents.size() || index.column() > 1)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        // The tool tip is the cell's own text, for names the column cuts off.
        return tableContents.at(index.row()).value(QLatin1String(kColumns[index.column()]));
    default:
        return {};
    }
}

QVariant ListViewDelegate::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > 1)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return section == 0 ? QStringLiteral("Project") : QStringLiteral("Status");
    // UserRole gives the column's key, the same one data reads a row's value by.
    if (role == Qt::UserRole)
        return QLatin1String(kColumns[section]);
    return {};
}
