// The real moxtrel binary as a child process on the tests' display.
#include "tests/ui/UiEnvironment.h"
#include "tests/ui/UiFixture.h"

#include "engine/CMXApp.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>

namespace {

class ProcessTest : public ::testing::Test {
protected:
    ProcessTest() {
        EXPECT_NE(server.start(), 0) << server.error();
        environment.insert("XDG_DATA_HOME", QString::fromStdString(home.dataHome()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home.configHome()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.root()));
        environment.insert("HOME", QString::fromStdString(home.root()));
        environment.insert("MOXTREL_LOG_STDERR", "1");
        environment.insert("MOXTREL_WEB_BASE_URL", QString::fromStdString(server.baseUrl()));
        environment.insert("MOXTREL_S3_ENDPOINT", QString::fromStdString(server.s3Endpoint()));
        environment.insert("MOXTREL_S3_SECRET_KEY", QString::fromStdString(server.options().s3SecretKey));
    }
    ~ProcessTest() override {
        for (QProcess* p : {&first, &second})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
    }
    void start(QProcess& process) {
        process.setProcessEnvironment(environment);
        process.start(MOXTREL_BINARY, {});
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    QString errors(QProcess& process) { return QString::fromUtf8(process.readAllStandardError()); }
    std::string dayFile() const { return home.dataHome() + "/moxtrel/sys/" + CMXApp::dayKey() + ".conf"; }

    TempXdgHome home;
    DevServer server{devServerOptions(home.root())};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess first, second;
};

TEST_F(ProcessTest, SigtermSavesTheDayOnceAndASecondLaunchShowsTheFirst) {
    start(first);
    QString log;
    ASSERT_TRUE(waitFor([&] { return (log += errors(first)).contains("Desktop Path ------ "); }))
        << log.toStdString();

    start(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardOutput()).contains("already running"));
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    log += errors(first);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(log.count("Terminated"), 1) << log.toStdString();
    EXPECT_TRUE(std::filesystem::exists(dayFile()));
}

// Settings far too long for their form, in the file and in the environment:
// the client starts, with one line for each, on the defaults.
TEST_F(ProcessTest, AHugeSettingGetsOneLineAndTheClientStarts) {
    const std::string huge = "https://" + std::string(60000, 'a') + ".example.org";
    std::filesystem::create_directories(home.configHome() + "/moxtrel");
    writeBytes(home.configHome() + "/moxtrel/moxtrel.conf", "MOXTREL_WEB_BASE_URL=" + huge + "/\n");
    environment.remove("MOXTREL_WEB_BASE_URL");
    environment.insert("MOXTREL_S3_ENDPOINT", QString::fromStdString(huge));
    start(first);
    QString log;
    ASSERT_TRUE(waitFor([&] { return (log += errors(first)).contains("Desktop Path ------ "); }))
        << log.right(2000).toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(log.count("MOXTREL_WEB_BASE_URL given in the settings is not a web address ending in \"/\"; "
                        "using the built-in default"),
              1);
    EXPECT_EQ(log.count("MOXTREL_S3_ENDPOINT given in the settings is not"), 1);
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(ProcessTest, WithoutADisplayItRefusesWithOneLine) {
    environment.remove("DISPLAY");
    start(first);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 1);
    const QString out = errors(first).trimmed();
    EXPECT_EQ(out.count('\n'), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("no X display")) << out.toStdString();
}

} // namespace
