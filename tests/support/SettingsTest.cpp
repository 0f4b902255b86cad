#include "support/BuildSettings.h"
#include "support/CSettings.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char* const kNames[] = {"MOXTREL_WEB_BASE_URL", "MOXTREL_S3_ENDPOINT", "MOXTREL_S3_BUCKET_PATH",
                              "MOXTREL_S3_ACCESS_KEY_ID", "MOXTREL_S3_SECRET_KEY"};
const std::string kSecret = "Zq8mW3xKp0Lr7Tn2Vb5Yc9Hd4Gf6Js1Ae8Ui3Oo0";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kNames)
            unsetenv(name);
    }
    void TearDown() override {
        for (const char* name : kNames)
            unsetenv(name);
    }
    void writeConf(const std::string& text) {
        std::filesystem::create_directories(home.configHome() + "/moxtrel");
        writeBytes(home.configHome() + "/moxtrel/moxtrel.conf", text);
    }
    TempXdgHome home;
    LogCapture log;
};

TEST_F(SettingsTest, DefaultsApplyWithoutFileOrEnvironmentAndAMissingSecretIsSaid) {
    const Settings s = CSettings::load();
    EXPECT_EQ(s.webBaseUrl, MOXTREL_DEFAULT_WEB_BASE_URL);
    EXPECT_EQ(s.s3Endpoint, MOXTREL_DEFAULT_S3_ENDPOINT);
    EXPECT_EQ(s.s3BucketPath, MOXTREL_DEFAULT_S3_BUCKET_PATH);
    EXPECT_EQ(s.s3AccessKeyId, MOXTREL_DEFAULT_S3_ACCESS_KEY_ID);
    EXPECT_EQ(s.s3SecretKey, "");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"MOXTREL_S3_SECRET_KEY is not set; uploads that need it will fail"});
}

// Installed with nothing configured, the client says what to set and where; the file or the
// environment naming a service silences it.
TEST_F(SettingsTest, WithoutAServiceNamedTheNoticeSaysWhatToSetAndWhere) {
    CSettings::reload();
    EXPECT_FALSE(CSettings::current().webBaseUrlGiven);
    const std::string notice = CSettings::noServiceNotice();
    for (const char* said : {"No service is configured", "MOXTREL_WEB_BASE_URL", "MOXTREL_S3_ENDPOINT",
                             "MOXTREL_S3_SECRET_KEY", "man moxtrel"})
        EXPECT_NE(notice.find(said), std::string::npos) << said << " in " << notice;
    EXPECT_NE(notice.find(home.configHome() + "/moxtrel/moxtrel.conf"), std::string::npos) << notice;

    writeConf("MOXTREL_WEB_BASE_URL=https://jobs.example.org/\n");
    CSettings::reload();
    EXPECT_TRUE(CSettings::current().webBaseUrlGiven);
    EXPECT_EQ(CSettings::noServiceNotice(), "");
    std::filesystem::remove(home.configHome() + "/moxtrel/moxtrel.conf");
    setenv("MOXTREL_WEB_BASE_URL", "https://jobs.example.org/", 1);
    CSettings::reload();
    EXPECT_EQ(CSettings::noServiceNotice(), "");
    unsetenv("MOXTREL_WEB_BASE_URL");
    CSettings::reload();
}

TEST_F(SettingsTest, FileIsReadAndTheEnvironmentOverridesIt) {
    writeConf("# comment\n\nMOXTREL_WEB_BASE_URL = https://jobs.example.org/api/\n"
              "MOXTREL_S3_ENDPOINT=https://s3.example.org\nMOXTREL_S3_BUCKET_PATH=/shots/\n"
              "MOXTREL_S3_ACCESS_KEY_ID=AKIAABCDEFGHIJKLMNOP\nMOXTREL_S3_SECRET_KEY=" +
              kSecret + "\r\n");
    setenv("MOXTREL_S3_BUCKET_PATH", "/other-bucket/", 1);
    const Settings s = CSettings::load();
    EXPECT_EQ(s.webBaseUrl, "https://jobs.example.org/api/");
    EXPECT_EQ(s.s3Endpoint, "https://s3.example.org");
    EXPECT_EQ(s.s3BucketPath, "/other-bucket/");
    EXPECT_EQ(s.s3AccessKeyId, "AKIAABCDEFGHIJKLMNOP");
    EXPECT_EQ(s.s3SecretKey, kSecret);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SettingsTest, WrongFormsGetOneLineEachAndTheDefaultWithoutShowingTheValue) {
    writeConf("MOXTREL_WEB_BASE_URL=https://jobs.example.org\nMOXTREL_S3_ENDPOINT=https://s3.example.org/\n"
              "MOXTREL_S3_BUCKET_PATH=shots\nMOXTREL_S3_ACCESS_KEY_ID=short\nMOXTREL_S3_SECRET_KEY=" +
              kSecret + "!\nMOXTREL_TYPO=1\nno equals sign\n");
    const Settings s = CSettings::load();
    EXPECT_EQ(s.webBaseUrl, MOXTREL_DEFAULT_WEB_BASE_URL);
    EXPECT_EQ(s.s3Endpoint, MOXTREL_DEFAULT_S3_ENDPOINT);
    EXPECT_EQ(s.s3BucketPath, MOXTREL_DEFAULT_S3_BUCKET_PATH);
    EXPECT_EQ(s.s3AccessKeyId, MOXTREL_DEFAULT_S3_ACCESS_KEY_ID);
    EXPECT_EQ(s.s3SecretKey, "");
    EXPECT_EQ(log.lines().size(), 7u);
    for (const char* name : kNames)
        EXPECT_TRUE(log.mentions(std::string(name) + " given in the settings is not")) << name;
    EXPECT_TRUE(log.mentions("unknown setting MOXTREL_TYPO"));
    EXPECT_TRUE(log.mentions("not a key=value line"));
    EXPECT_FALSE(log.mentions(kSecret));
}

// A value far too long for its form is refused like any other wrong form,
// from the file and from the environment, and the defaults apply.
TEST_F(SettingsTest, AHugeValueGetsOneLineAndTheDefault) {
    const std::string huge = "https://" + std::string(60000, 'a') + ".example.org/";
    writeConf("MOXTREL_WEB_BASE_URL=" + huge + "\nMOXTREL_S3_BUCKET_PATH=/" + std::string(60000, 'b') +
              "/\n");
    setenv("MOXTREL_S3_ENDPOINT", huge.substr(0, huge.size() - 1).c_str(), 1);
    setenv("MOXTREL_S3_SECRET_KEY", std::string(60000, 'Z').c_str(), 1);
    const Settings s = CSettings::load();
    EXPECT_EQ(s.webBaseUrl, MOXTREL_DEFAULT_WEB_BASE_URL);
    EXPECT_EQ(s.s3Endpoint, MOXTREL_DEFAULT_S3_ENDPOINT);
    EXPECT_EQ(s.s3BucketPath, MOXTREL_DEFAULT_S3_BUCKET_PATH);
    EXPECT_EQ(s.s3SecretKey, "");
    EXPECT_EQ(log.lines().size(), 4u);
    for (const char* name :
         {"MOXTREL_WEB_BASE_URL", "MOXTREL_S3_ENDPOINT", "MOXTREL_S3_BUCKET_PATH", "MOXTREL_S3_SECRET_KEY"})
        EXPECT_TRUE(log.mentions(std::string(name) + " given in the settings is not")) << name;
    // A long address that is still a plausible one is taken.
    const std::string longPath = "https://jobs.example.org/" + std::string(1900, 'p') + "/";
    setenv("MOXTREL_WEB_BASE_URL", longPath.c_str(), 1);
    EXPECT_EQ(CSettings::load().webBaseUrl, longPath);
}

TEST_F(SettingsTest, CurrentReadsOnceUntilReloaded) {
    setenv("MOXTREL_S3_BUCKET_PATH", "/first/", 1);
    CSettings::reload();
    setenv("MOXTREL_S3_BUCKET_PATH", "/second/", 1);
    EXPECT_EQ(CSettings::current().s3BucketPath, "/first/");
    CSettings::reload();
    EXPECT_EQ(CSettings::current().s3BucketPath, "/second/");
}

} // namespace
