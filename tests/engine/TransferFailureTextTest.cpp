#include "engine/LoginReply.h"
#include "engine/UploadReply.h"
#include "net/CCurl.h"

#include <gtest/gtest.h>

namespace {

// The readers tell a failed transfer by the client's own texts, so rewording
// one cannot change a verdict unseen. The sign-in takes any reply that holds
// the phrase for a failed transfer; an upload's reader only the whole texts.
TEST(TransferFailureText, BothReadersFollowTheClientsTexts) {
    const std::string phrase(CCurl::kFailedPhrase);
    const struct {
        std::string text;
        bool whole;
        bool holdsPhrase;
    } rows[] = {
        {CCurl::kPostFailed, true, true},
        {CCurl::kTransferFailed, true, true},
        {"{\"note\":\"" + std::string(CCurl::kTransferFailed) + "\"}", false, true},
        {std::string(CCurl::kPostFailed) + "\n", false, true},
        {phrase, false, true},
        {"{\"user_id\":\"-1\"}", false, false},
    };
    UploadReply::Transfer webApi;
    webApi.bodyOnly = true;
    webApi.status = 200;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CCurl::isFailureText(row.text), row.whole);
        EXPECT_EQ(CCurl::holdsFailurePhrase(row.text), row.holdsPhrase);
        for (const UploadReply& upload : {UploadReply::read(row.text, webApi), UploadReply::read(row.text)})
            EXPECT_EQ(upload.verdict == UploadReply::Verdict::ServiceFailing, row.whole);
        EXPECT_EQ(LoginReply::read(row.text, 200).kind == LoginReply::Kind::NoReply, row.holdsPhrase);
    }
}

} // namespace
