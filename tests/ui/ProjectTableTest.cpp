#include "tests/ui/UiFixture.h"

#include "engine/CProjects.h"
#include "engine/Globals.h"
#include "support/CProject.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ServiceThread.h"
#include "ui/ClientRecords.h"
#include "ui/ListViewDelegate.h"
#include "ui/MXListView.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>

namespace {

std::vector<DevAccount> accounts() {
    // Reply order puts Beta before Alpha; Alpha and its twin share job 8.
    return {devAccount(kDevDemoEmail, kDevDemoPassword, "1001", "uq1", "Demo Worker", "demo.png",
                       {{"7", "Beta"}, {"8", "Alpha"}, {"9", "Ünïcode ✓ project"}, {"8", "Alpha twin"}})};
}

using Rows = std::vector<std::pair<std::string, std::string>>;

class ProjectTableTest : public UiTest {
protected:
    ProjectTableTest() : UiTest(accounts()) {}

    Rows rows() const {
        Rows out;
        for (const Project& p : delegate->tableController()->rows())
            out.emplace_back(p.projectName.toStdString(), p.projectStatus.toStdString());
        return out;
    }
    std::string activeJobId() {
        std::lock_guard lock(g_recordsMutex);
        return g_activeProject ? g_activeProject->jobId() : "<none>";
    }
    // Clicks the named button of the next message box once it has appeared
    // as the modal window; what it asked is kept.
    void answerNextQuestion(const QString& button) {
        answer = button;
        qApp->installEventFilter(&boxWatcher);
    }
    void select(int row) {
        delegate->projectListView()->selectRow(row);
        QCoreApplication::processEvents();
    }

    // Sees the box's own Show event and answers from the event loop the box runs.
    struct BoxWatcher : QObject {
        explicit BoxWatcher(ProjectTableTest* test) : test(test) {}
        ProjectTableTest* test;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* box = qobject_cast<QMessageBox*>(watched);
            if (!box || event->type() != QEvent::Show)
                return false;
            qApp->removeEventFilter(this);
            QMetaObject::invokeMethod(
                box, [test = test, box] { test->answerBox(box); }, Qt::QueuedConnection);
            return false;
        }
    };
    void answerBox(QMessageBox* box) {
        EXPECT_EQ(QApplication::activeModalWidget(), box);
        question = box->text();
        buttons.clear();
        for (QAbstractButton* b : box->buttons())
            buttons.push_back(b->text());
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer)
                b->click();
    }

    BoxWatcher boxWatcher{this};
    QString answer;
    QString question;
    std::vector<QString> buttons;
};

TEST_F(ProjectTableTest, TheQuestionSetsTheActiveProjectAndTheTableRebuildsInNameOrder) {
    launch();
    signIn();
    ASSERT_TRUE(waitFor([&] { return rows().size() == 4; }));
    EXPECT_EQ(rows(),
              (Rows{{"Beta", "active"}, {"Alpha", ""}, {"Ünïcode ✓ project", ""}, {"Alpha twin", ""}}));

    // Cancel changes nothing and the row stays selected.
    answerNextQuestion("Cancel");
    select(1);
    EXPECT_EQ(question, "Set this Project as active?");
    EXPECT_EQ(buttons, (std::vector<QString>{"OK", "Cancel"}));
    EXPECT_EQ(activeJobId(), "7");
    EXPECT_EQ(rows()[0].second, "active");
    EXPECT_EQ(delegate->projectListView()->selectionModel()->selectedRows().value(0).row(), 1);

    // The active row asks nothing.
    int asked = 0;
    delegate->tableController()->confirmChoice = [&] {
        return ++asked, false;
    };
    select(0);
    EXPECT_EQ(asked, 0);
    delegate->tableController()->confirmChoice = nullptr;

    // OK: every project by byte-wise name, both rows of job 8 active.
    answerNextQuestion("OK");
    select(1);
    EXPECT_EQ(activeJobId(), "8");
    EXPECT_EQ(rows(),
              (Rows{{"Alpha", "active"}, {"Alpha twin", "active"}, {"Beta", ""}, {"Ünïcode ✓ project", ""}}));
    EXPECT_FALSE(delegate->tableController()->reloading());

    // The next capture carries the chosen job id.
    CMXApp* app = g_app.load();
    std::string name;
    onService(*app, [&] {
        app->makeCaptureName(600);
        name = app->captureName;
    });
    EXPECT_EQ(name.substr(0, 7), "1001_8_");
}

TEST_F(ProjectTableTest, ANameOutsideAsciiIsShownWholeAndCanBeChosen) {
    launch();
    signIn();
    ASSERT_TRUE(waitFor([&] { return rows().size() == 4; }));
    ListViewDelegate* model = delegate->tableController();
    // Every cell's tool tip is its own text.
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < 2; ++column) {
            const QModelIndex cell = model->index(row, column);
            EXPECT_EQ(model->data(cell, Qt::ToolTipRole), model->data(cell, Qt::DisplayRole));
        }
    EXPECT_EQ(model->data(model->index(2, 0), Qt::DisplayRole).toString(),
              QString::fromUtf8("Ünïcode ✓ project"));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::UserRole).toString(), "projectName");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::UserRole).toString(), "projectStatus");

    model->confirmChoice = [] {
        return true;
    };
    select(2);
    EXPECT_EQ(activeJobId(), "9");
    EXPECT_EQ(rows()[3], (std::pair<std::string, std::string>{"Ünïcode ✓ project", "active"}));
}

TEST_F(ProjectTableTest, RowsAddedFromTheServiceThreadArriveInCallOrder) {
    launch();
    ListViewDelegate* model = delegate->tableController();
    CMXApp* app = g_app.load();
    onService(*app, [&] {
        model->clearTable();
        model->addProject("Zeta", "");
        model->addProject("Eta", "active");
    });
    EXPECT_TRUE(model->rows().empty());
    EXPECT_TRUE(waitFor([&] { return rows() == Rows{{"Zeta", ""}, {"Eta", "active"}}; }));
    // A chosen name the list does not hold leaves no project active.
    model->confirmChoice = [] {
        return true;
    };
    select(0);
    EXPECT_EQ(activeJobId(), "<none>");
    EXPECT_TRUE(rows().empty());
}

} // namespace

namespace {

CProject project(const std::string& id, const std::string& name) {
    return CProject(std::map<std::string, std::string>{{"job_id", id}, {"job_name", name}});
}

// The model alone, under Qt's model checker, with the records a launch would hand it.
TEST(ProjectTableModelTest, RowsArriveAsInsertionsAndEveryRebuildIsOneReset) {
    LogCapture log;
    CProjects list;
    for (const auto& [id, name] : {std::pair{"7", "Beta"}, {"8", "Alpha"}, {"9", "Gamma"}})
        list.add(project(id, name));
    auto active = std::make_shared<CProject>(project("7", "Beta"));
    std::mutex mutex;
    ClientRecords records;
    records.projects = &list;
    records.activeProject = &active;
    records.mutex = &mutex;

    ListViewDelegate model;
    model.setRecords(&records);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTableView table;
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    model.setTableView(&table);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // As a reply lists them: each row one insertion at the end.
    model.addProject("Beta", "active");
    model.addProject("Alpha", "");
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(1).at(2).toInt(), 1);
    model.clearTable();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);

    // A confirmed choice: one reset, then every project of the list by name.
    model.addProject("Beta", "active");
    model.addProject("Gamma", "");
    inserted.clear();
    model.confirmChoice = [] {
        return true;
    };
    table.selectRow(1);
    EXPECT_EQ(active->jobId(), "9");
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(inserted.count(), 3);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.rows().at(0).projectName, "Alpha");
    EXPECT_EQ(model.rows().at(2).projectStatus, "active");

    // reload: every cell read again, the selection kept, one log line.
    table.selectRow(2);
    model.reload();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model.index(2, 1));
    EXPECT_EQ(table.selectionModel()->selectedRows().value(0).row(), 2);
    EXPECT_TRUE(log.contains("-- reloading table --"));
}

} // namespace
