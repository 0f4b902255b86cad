#include "tests/engine/EngineFixture.h"

namespace {

class Projects : public EngineTest {
protected:
    Projects() { start(); }
    void reply(const std::string& text) {
        desktop.clearEvents();
        onService([&] { app.onProjectsReply(text); });
        settle();
        desktop.drain();
    }
    std::shared_ptr<CProject> active() {
        std::lock_guard lock(g_recordsMutex);
        return g_activeProject;
    }
    static std::string project(const std::string& key, const std::string& id, const std::string& name,
                               const std::string& extra = "") {
        return "\"" + key + "\":{\"job_id\":\"" + id + "\",\"job_name\":\"" + name + "\"" + extra + "}";
    }
};

TEST_F(Projects, TheFirstListMakesTheFirstEntryActive) {
    reply("{" + project("b", "35", "Site") + "," + project("a", "34", "Logo") + "," +
          project("c", "36", "Copy") + "}");
    EXPECT_EQ(desktop.events(),
              (std::vector<std::string>{"clearTable", "addProject:Logo|active", "addProject:Site|",
                                        "addProject:Copy|", "title:Refresh Projects List", "status:|0"}));
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->jobName(), "Logo");
    std::lock_guard lock(g_recordsMutex);
    EXPECT_EQ(projects.all().size(), 3u);
}

TEST_F(Projects, RefreshesFollowTheActiveJobIdAndKeepEveryProjectSeen) {
    reply("{" + project("a", "34", "Logo") + "," + project("b", "35", "Site") + "}");
    const std::weak_ptr<CProject> first = active();

    // Still listed, with fresh fields: active again, the old record released.
    reply("{" + project("a", "34", "Logo", R"(,"rate":"40")") + "," + project("b", "35", "Site") + "}");
    EXPECT_EQ(desktop.count("addProject:Logo|active"), 1);
    EXPECT_EQ(active()->get("rate"), "40");
    EXPECT_TRUE(first.expired());

    // Renamed on the service: listed under the new name too; the list keeps its first fields.
    reply("{" + project("a", "34", "Logo v2") + "}");
    EXPECT_EQ(desktop.count("addProject:Logo v2|active"), 1);
    {
        std::lock_guard lock(g_recordsMutex);
        EXPECT_EQ(projects.all().size(), 3u);
        EXPECT_EQ(projects.find("Logo")->get("rate"), "");
    }

    // No longer listed: no active row, captures keep the old job id.
    reply("{" + project("b", "35", "Site") + "}");
    EXPECT_EQ(desktop.events(), (std::vector<std::string>{"clearTable", "addProject:Site|",
                                                          "title:Refresh Projects List", "status:|0"}));
    EXPECT_EQ(active()->jobId(), "34");

    // Two entries with the active job id: both rows active, the later one wins.
    reply("{" + project("x", "34", "First") + "," + project("y", "34", "Second") + "}");
    EXPECT_EQ(desktop.count("addProject:First|active"), 1);
    EXPECT_EQ(desktop.count("addProject:Second|active"), 1);
    EXPECT_EQ(active()->jobName(), "Second");
}

TEST_F(Projects, RepliesThatCannotBeReadChangeOnlyTheTitleAndTheStatusLine) {
    reply("{" + project("a", "34", "Logo") + "}");
    for (const char* text :
         {"error : curl failed!", R"({"a":{"job_id":34,"job_name":"Logo"}})", R"({"a":"x"})", "[]", "{}"}) {
        SCOPED_TRACE(text);
        reply(text);
        EXPECT_EQ(desktop.events(), (std::vector<std::string>{"title:Refresh Projects List", "status:|0"}));
        EXPECT_EQ(active()->jobName(), "Logo");
    }
    // The work tick and the uploads go on: the service thread is alive.
    settle();
}

// Entries lacking a field still list; one without a job id becomes active but
// names no capture.
TEST_F(Projects, EntriesWithoutAJobNameOrAJobIdListAndTakeNoCapture) {
    reply(R"({"a":{"job_name":"Logo"},"b":{"job_id":"35"}})");
    EXPECT_EQ(desktop.events(),
              (std::vector<std::string>{"clearTable", "addProject:Logo|active", "addProject:|",
                                        "title:Refresh Projects List", "status:|0"}));
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->jobId(), "");
    {
        std::lock_guard lock(g_recordsMutex);
        user.load(R"({"user_id":"12"})");
    }
    onService([&] {
        app.secondsToday = 10;
        app.nextCaptureAt = 11;
    });
    tick();
    settle();
    desktop.drain();
    EXPECT_EQ(desktop.count("grabScreenShot"), 0);
    EXPECT_TRUE(log.contains("Capture skipped: the job id is empty, so it cannot name a capture"));
}

// Two jobs of one name are two rows: both kept, in name order, each found by
// its place among the jobs of that name, so the chosen row's job id is the one
// captures carry. A job listed again is not kept twice.
TEST_F(Projects, JobsThatShareANameAreKeptApartInNameOrder) {
    reply("{" + project("a", "40", "Logo") + "," + project("b", "34", "Logo") + "," +
          project("c", "35", "Art") + "}");
    EXPECT_EQ(desktop.count("addProject:Logo|active"), 1);
    EXPECT_EQ(desktop.count("addProject:Logo|"), 1);
    reply("{" + project("a", "40", "Logo") + "," + project("b", "34", "Logo") + "}");
    std::lock_guard lock(g_recordsMutex);
    std::vector<std::string> rows;
    for (const auto& [name, record] : projects.all())
        rows.push_back(name + "|" + record.jobId());
    EXPECT_EQ(rows, (std::vector<std::string>{"Art|35", "Logo|40", "Logo|34"}));
    ASSERT_TRUE(projects.find("Logo", 1));
    EXPECT_EQ(projects.find("Logo", 1)->jobId(), "34");
    EXPECT_EQ(projects.find("Logo")->jobId(), "40");
    EXPECT_EQ(projects.find("Logo", 2), nullptr);
    EXPECT_EQ(projects.find("Copy"), nullptr);
}

// A different worker settles the active project from their own list, and no
// capture of theirs takes the previous worker's job meanwhile; the same worker
// signed in again keeps the usual rule.
TEST_F(Projects, AnotherWorkerStartsFromTheirOwnList) {
    auto signIn = [&](const std::string& id) {
        onService([&] { app.onLoginReply(R"({"uniqueid":"u","user_id":")" + id + R"("})"); });
    };
    auto signOut = [&] {
        {
            std::lock_guard lock(g_recordsMutex);
            user = CUser();
        }
        app.signedOut();
    };
    // The name a capture due at the next tick gets, empty when it is skipped.
    auto nextCaptureName = [&] {
        std::string name;
        onService([&] {
            app.nextCaptureAt = app.secondsToday + 1;
            app.handleTimer(CMXApp::kWorkTimerId);
            name = app.captureName;
        });
        settle();
        return name.substr(0, name.find('_', name.find('_') + 1));
    };

    signIn("12");
    reply("{" + project("a", "501", "Logo") + "," + project("b", "502", "Site") + "}");
    EXPECT_EQ(nextCaptureName(), "12_501");
    signOut();
    signIn("77");
    EXPECT_EQ(nextCaptureName(), "");
    EXPECT_TRUE(log.contains("Capture skipped: the job id is empty, so it cannot name a capture"));
    reply("{" + project("c", "601", "Copy") + "}");
    EXPECT_EQ(desktop.count("addProject:Copy|active"), 1);
    EXPECT_EQ(nextCaptureName(), "77_601");

    // Worker 12 again: their list settles afresh from its first entry, and their
    // own refresh then follows the active job as before.
    signOut();
    signIn("12");
    reply("{" + project("a", "502", "Site") + "," + project("b", "601", "Copy") + "}");
    EXPECT_EQ(nextCaptureName(), "12_502");
    for (const bool signedOutBetween : {false, true}) {
        SCOPED_TRACE(signedOutBetween ? "signed out and in again" : "a refresh");
        if (signedOutBetween) {
            signOut();
            signIn("12");
        }
        reply("{" + project("a", "601", "Copy") + "," + project("b", "502", "Site") + "}");
        EXPECT_EQ(desktop.count("addProject:Site|active"), 1);
        EXPECT_EQ(nextCaptureName(), "12_502");
    }
}

} // namespace
