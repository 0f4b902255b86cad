#include "support/CJSONBridge.h"
#include "support/CProject.h"
#include "support/CUser.h"
#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

namespace {

const std::string kParseError = "Error in CJSONBridge::readFromString";
const std::string kNotObject = "Error in CJSONBridge::readFromString, result not NSDictionary type";

TEST(JsonReading, TextThatIsNotAnObjectGivesAnEmptyMapAndOneLine) {
    const std::pair<std::string, std::string> rows[] = {
        {"", kParseError},
        {"not json", kParseError},
        {"\"uniqueid\"", kParseError},
        {"42", kParseError},
        {"null", kParseError},
        {"{\"a\":\"b\"", kParseError},
        {"error : curl failed!", kParseError},
        {"[]", kNotObject},
        {"[{\"a\":\"b\"}]", kNotObject},
    };
    for (const auto& [text, line] : rows) {
        LogCapture log;
        EXPECT_TRUE(CJSONBridge::readFromString(text).empty()) << text;
        EXPECT_TRUE(CJSONBridge::readNestedFromString(text).empty()) << text;
        EXPECT_EQ(log.texts(), (std::vector<std::string>{line, line})) << text;
    }
}

TEST(JsonReading, ObjectOfStringsReadsInByteOrderWithoutLogging) {
    LogCapture log;
    const StringMap map = CJSONBridge::readFromString(R"({"user_id":"7","uniqueid":"ab"})");
    EXPECT_EQ(map, (StringMap{{"uniqueid", "ab"}, {"user_id", "7"}}));
    EXPECT_EQ(map.begin()->first, "uniqueid");
    EXPECT_TRUE(CJSONBridge::readFromString("{}").empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(JsonReading, EscapesResolveToUtf8AndStringsEndAtTheirFirstNul) {
    EXPECT_EQ(CJSONBridge::readFromString(R"({"n":"\u00e9"})").at("n"), "\xc3\xa9");
    EXPECT_EQ(CJSONBridge::readFromString(R"({"n":"ab\u0000cd"})").at("n"), "ab");
    EXPECT_EQ(CJSONBridge::readFromString(R"({"k\u0000x":"v"})"), (StringMap{{"k", "v"}}));
}

TEST(JsonReading, MemberThatIsNotAStringRaises) {
    for (const char* text :
         {R"({"a":"b","n":1})", R"({"n":null})", R"({"n":true})", R"({"n":["x"]})", R"({"n":{"x":"y"}})"})
        EXPECT_THROW(CJSONBridge::readFromString(text), JSONConversionError) << text;
}

TEST(JsonReading, NestedReaderReadsObjectsOfObjects) {
    EXPECT_EQ(CJSONBridge::readNestedFromString(R"({"p":{"job_id":"1","job_name":"x"}})"),
              (NestedStringMap{{"p", {{"job_id", "1"}, {"job_name", "x"}}}}));
    EXPECT_EQ(CJSONBridge::readNestedFromString(R"({"p":{}})"), (NestedStringMap{{"p", {}}}));
    EXPECT_THROW(CJSONBridge::readNestedFromString(R"({"p":"s"})"), JSONConversionError);
    EXPECT_THROW(CJSONBridge::readNestedFromString(R"({"p":{"job_id":1}})"), JSONConversionError);
}

TEST(JsonReading, DeeplyNestedInputIsRefusedWithoutCrashing) {
    LogCapture log;
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(CJSONBridge::readFromString(deep).empty());
    EXPECT_EQ(log.texts(), std::vector<std::string>{kNotObject});
}

TEST(Record, LoadReplacesTheWholeContentAndParseErrorsEmptyIt) {
    CRecord record;
    EXPECT_TRUE(record.load(R"({"a":"1","b":"2"})"));
    EXPECT_TRUE(record.load(R"({"c":"3"})"));
    EXPECT_EQ(record.members(), (StringMap{{"c", "3"}}));
    EXPECT_TRUE(record.load("not json"));
    EXPECT_TRUE(record.members().empty());
    EXPECT_TRUE(record.load(R"({"c":"3"})"));
    EXPECT_TRUE(record.load("{}"));
    EXPECT_TRUE(record.members().empty());
}

TEST(Record, ValueThatIsNotAStringLeavesTheRecordUnchanged) {
    CRecord record;
    ASSERT_TRUE(record.load(R"({"user_id":"7"})"));
    EXPECT_FALSE(record.load(R"({"user_id":"8","n":1})"));
    EXPECT_FALSE(record.load(R"({"user_id":null})"));
    EXPECT_EQ(record.get("user_id"), "7");
    EXPECT_EQ(record.get("missing"), "");
    EXPECT_EQ(record.members().size(), 1u);
}

TEST(Record, UserAndProjectAccessorsReadTheirKeys) {
    CUser user;
    user.load(R"({"uniqueid":"u","user_id":"12","error_message":"e","remember":"1","thumb":"t.jpg",
                 "name":"N","username":"w@x.io","password":"5f4d"})");
    EXPECT_EQ(user.uniqueId(), "u");
    EXPECT_EQ(user.userId(), "12");
    EXPECT_EQ(user.errorMessage(), "e");
    EXPECT_EQ(user.remember(), "1");
    EXPECT_EQ(user.thumb(), "t.jpg");
    EXPECT_EQ(user.name(), "N");
    EXPECT_EQ(user.username(), "w@x.io");
    EXPECT_EQ(user.password(), "5f4d");

    CProject project(StringMap{{"job_id", "34"}, {"job_name", "Logo"}});
    EXPECT_EQ(project.jobId(), "34");
    EXPECT_EQ(project.jobName(), "Logo");
    EXPECT_EQ(CProject().jobId(), "");
}

} // namespace
