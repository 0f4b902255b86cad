#include "engine/CaptureFileName.h"

#include <gtest/gtest.h>

namespace {

using Kind = CaptureFileName::Kind;

const std::string kCapture = "12_34_1400000000_600";
const std::string kImage = "0123456789abcdef0123456789abcdef";
const std::string kContent = "fedcba9876543210fedcba9876543210";

TEST(CaptureFileName, EachKindIsBuiltAndReadBack) {
    const struct {
        CaptureFileName name;
        std::string text;
    } rows[] = {
        {{Kind::ActivityLog, kCapture, kImage, kContent, "2.09"},
         kCapture + "_" + kContent + "_" + kImage + "_2.09.txt"},
        {CaptureFileName::image(Kind::Full, kCapture, kImage), kCapture + "_" + kImage + ".jpg"},
        {CaptureFileName::image(Kind::Preview, kCapture, kImage), kCapture + "_" + kImage + "_prev.jpg"},
        {CaptureFileName::image(Kind::Thumbnail, kCapture, kImage), kCapture + "_" + kImage + "_tm.jpg"},
        {{Kind::Bare, kCapture, "", "", ""}, kCapture},
        // The capture is taken as it stands in front of the digests.
        {CaptureFileName::image(Kind::Full, "x", kImage), "x_" + kImage + ".jpg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.name.name(), row.text);
        const auto parsed = CaptureFileName::parse(row.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, row.name);
        if (row.name.kind != Kind::Bare) {
            EXPECT_EQ(parsed->base(), row.name.capture + "_" + kImage);
        }
    }
}

TEST(CaptureFileName, NamesOfNoCapturesFileAreRejected) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    const std::string log = kCapture + "_" + kContent + "_" + kImage + "_2.09.txt";
    const struct {
        const char* what;
        std::string name;
    } rows[] = {
        {"upper-case hex", kCapture + "_" + upper + ".jpg"},
        {"upper-case image digest", kCapture + "_" + kContent + "_" + upper + "_2.09.txt"},
        {"upper-case content digest", kCapture + "_" + upper + "_" + kImage + "_2.09.txt"},
        {"31 digits", kCapture + "_" + kImage.substr(1) + ".jpg"},
        {"33 digits", kCapture + "_" + kImage + "0_prev.jpg"},
        {"33 digits of content", kCapture + "_" + kContent + "0_" + kImage + "_2.09.txt"},
        {"no capture", "_" + kImage + ".jpg"},
        {"no capture before the digests", "_" + kContent + "_" + kImage + "_2.09.txt"},
        {"no digest", kCapture + ".jpg"},
        {"no \"_\" before the digest", kCapture + kImage + ".jpg"},
        {"no content digest", kCapture + "_" + kImage + "_2.09.txt"},
        {"no version", kCapture + "_" + kContent + "_" + kImage + ".txt"},
        {"another ending", kCapture + "_" + kImage + "_prev.png"},
        {"an ending in upper case", kCapture + "_" + kImage + "_tm.JPG"},
        {"\".txt\" not at the end", log + ".jpg"},
        {"\".txt\" not at the very end", log + "~"},
        {"a bare name of three fields", "12_34_1400000000"},
        {"a bare name that begins with \"_\"", "_12_34_1400000000"},
        {"a bare name with a \".\"", kCapture + ".5"},
        {"nothing", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(CaptureFileName::parse(row.name)) << row.name;
    }
}

TEST(CaptureFileName, OnlyTheFilesOwnNameTellsAnActivityLog) {
    EXPECT_TRUE(CaptureFileName::isActivityLog("/data/logs/a_b.txt"));
    EXPECT_TRUE(CaptureFileName::isActivityLog("a.txt"));
    EXPECT_FALSE(CaptureFileName::isActivityLog("/data/notes.txt/logs/a_b.jpg"));
    EXPECT_FALSE(CaptureFileName::isActivityLog("/data/logs/a.txt.jpg"));
    EXPECT_FALSE(CaptureFileName::isActivityLog("/data/logs/a.TXT"));
}

} // namespace
