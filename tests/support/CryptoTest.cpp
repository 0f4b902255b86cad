/*
 * Checks the signing, URL-encoding, hex, MD5, HMAC-SHA-1 and Base64 helpers against expected
 * values built separately: published vectors, and MD5 values that referenceMd5 computes with
 * OpenSSL's EVP_Digest. hv rebuilds the expected signature field from the raw values and
 * g_signSalt. Each signing row therefore only states the key order and how each key and value is
 * encoded.
 */
#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/CUtilBridge.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace {

// Each byte becomes two lower-case hex digits; pair has room for the two digits plus the
// terminator that snprintf writes.
std::string hex(const unsigned char* bytes, size_t n) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// The test's own MD5, independent of the code under test.
std::string referenceMd5(const std::string& bytes) {
    unsigned char digest[16];
    unsigned int length = 0;
    // EVP_Digest sets length to the size of the digest, 16 for MD5, so hex covers exactly the
    // bytes written.
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

// Takes the row's values joined in byte order of their keys, followed by the salt. For example,
// keys b and B give "1" then "2", because 'B' (0x42) sorts before 'b' (0x62), so the expectation
// is hv("12").
std::string hv(const std::string& rawValues) {
    return "hv=" + referenceMd5(rawValues + g_signSalt);
}

// hv depends on g_signSalt, so these checks fix only its length and letter range.
TEST(Signing, SaltIsFifteenLowerCaseLetters) {
    ASSERT_EQ(g_signSalt.size(), 15u);
    for (char c : g_signSalt)
        EXPECT_TRUE(c >= 'a' && c <= 'z');
}

TEST(Signing, BodiesNumberKeysEncodeValuesAndSortBytewise) {
    struct Row {
        const char* what;
        StringMap params;
        std::string expected;
    };
    // Each key gets a 1-based suffix from its place in byte order, and the suffixed names are then
    // sorted bytewise together with "hv". So a and a0 become a1 and a02, and a02 comes first.
    // Values are percent-encoded in lower-case hex, a space becomes '+', and ~ - . _ pass
    // unchanged.
    const Row rows[] = {
        {"empty map", {}, hv("")},
        {"empty value", {{"a", ""}}, "a1=&" + hv("")},
        {"reserved characters", {{"q", "a b&c"}}, hv("a b&c") + "&q1=a+b%26c"},
        {"unreserved pass", {{"q", "~-._"}}, hv("~-._") + "&q1=~-._"},
        {"star", {{"q", "*"}}, hv("*") + "&q1=%2a"},
        {"utf-8 bytes", {{"q", "\xc3\xa9"}}, hv("\xc3\xa9") + "&q1=%c3%a9"},
        {"upper-case keys first", {{"b", "2"}, {"B", "1"}}, "B1=1&b2=2&" + hv("12")},
        {"a before hv", {{"a", "x"}}, "a1=x&" + hv("x")},
        {"a0 sorts as a02 before a1", {{"a", "x"}, {"a0", "y"}}, "a02=y&a1=x&" + hv("xy")},
        {"sign-in fields",
         {{"u", "w@x.io"}, {"p", "5f4d"}, {"remember", "1"}, {"mid", "m"}},
         hv("m5f4d1w@x.io") + "&mid1=m&p2=5f4d&remember3=1&u4=w%40x.io"},
        {"project fields",
         {{"uid", "12"}, {"suid", "ab"}, {"v", "2.09"}},
         hv("ab122.09") + "&suid1=ab&uid2=12&v3=2.09"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CCrypto::signParams(row.params), row.expected) << row.what;
}

// Eleven keys, a to k. From the tenth key on, the suffix has two digits (j10, k11). hv falls
// between h8 and i9 because '8' (0x38) is below 'v' and 'h' is below 'i'.
TEST(Signing, TenthParameterOnGetsTwoDigitsAndHvFallsInByteOrder) {
    StringMap params;
    std::string raw;
    for (char key = 'a'; key <= 'k'; ++key) {
        params[std::string(1, key)] = std::string(1, static_cast<char>(key - 'a' + 'A'));
        raw += static_cast<char>(key - 'a' + 'A');
    }
    const std::string expected = "a1=A&b2=B&c3=C&d4=D&e5=E&f6=F&g7=G&h8=H&" + hv(raw) + "&i9=I&j10=J&k11=K";
    EXPECT_EQ(CCrypto::signParams(params), expected);
}

// The input is read as a C string, so nothing after the first NUL is encoded. The bytes 0x7f and
// 0xff and '/' are escaped in lower case.
TEST(UrlEncode, StopsAtTheFirstNulByte) {
    EXPECT_EQ(CCrypto::urlEncode(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(CCrypto::urlEncode(std::string("\0ab", 3)), "");
    EXPECT_EQ(CCrypto::urlEncode("\x7f\xff/"), "%7f%ff%2f");
}

// Only the low four bits count, so 0x1f gives the digit for 15.
TEST(HexDigit, LowFourBitsInLowerCase) {
    EXPECT_EQ(CCrypto::hexDigit(0), '0');
    EXPECT_EQ(CCrypto::hexDigit(10), 'a');
    EXPECT_EQ(CCrypto::hexDigit(0x1f), 'f');
}

// RFC 1321, appendix A.5.
TEST(Md5, KnownAnswersInBothFormsAreLowerCase) {
    const std::pair<std::string, std::string> rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Both forms must give the published digest for text that holds no NUL byte.
    for (const auto& [text, digest] : rows) {
        EXPECT_EQ(CUtilBridge::md5Hex(text), digest) << text;
        EXPECT_EQ(platform::md5Hex(text), digest) << text;
    }
}

// The two forms differ only when the input holds a NUL: CUtilBridge stops at it and digests "ab",
// while platform digests all five bytes.
TEST(Md5, TextFormStopsAtNulWhileBufferFormDigestsEveryByte) {
    const std::string bytes("ab\0cd", 5);
    EXPECT_EQ(CUtilBridge::md5Hex(bytes), referenceMd5("ab"));
    EXPECT_EQ(platform::md5Hex(bytes), referenceMd5(bytes));
}

// RFC 2202, section 3 (HMAC-SHA-1 test cases 1 to 7).
TEST(HmacSha1, Rfc2202Vectors) {
    // Key for case 4: the 25 bytes 0x01 through 0x19.
    std::string key4;
    for (int i = 1; i <= 25; ++i)
        key4 += static_cast<char>(i);
    const struct {
        std::string key, data, digest;
    } rows[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    CCrypto crypto;
    // The message is passed through c_str, which works because no row's data holds a NUL; the
    // digest buffer needs 20 bytes.
    for (const auto& row : rows) {
        unsigned char digest[20];
        crypto.hmacSha1(row.data.c_str(), row.key, digest);
        EXPECT_EQ(hex(digest, 20), row.digest) << row.data;
    }
}

TEST(HmacSha1, KeyKeepsNulBytesAndMessageStopsAtOne) {
    CCrypto crypto;
    unsigned char cut[20], whole[20], shortKey[20];
    // The literal reaches hmacSha1 as a pointer, so the message ends at its NUL and matches plain
    // "ab". The three-byte std::string key keeps its NUL, so it changes the digest.
    crypto.hmacSha1("ab\0cd", "k", cut);
    crypto.hmacSha1("ab", "k", whole);
    EXPECT_EQ(hex(cut, 20), hex(whole, 20));
    crypto.hmacSha1("ab", std::string("k\0x", 3), shortKey);
    EXPECT_NE(hex(shortKey, 20), hex(whole, 20));
}

// RFC 4648, section 10.
TEST(Base64, Rfc4648VectorsAndLineBreaks) {
    CCrypto crypto;
    // base64Encode takes a byte pointer and a 32-bit length, so the lambda casts the string's data
    // and size.
    auto encode = [&](const std::string& s) {
        return crypto.base64Encode(reinterpret_cast<const unsigned char*>(s.data()),
                                   static_cast<std::uint32_t>(s.size()));
    };
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(encode(in), out) << in;

    const std::string twenty(20, '\x5a');
    // 20 bytes encode to 28 characters with one '=' of padding, well under a line.
    EXPECT_EQ(encode(twenty).size(), 28u); // an HMAC-SHA1 signature: one line
    EXPECT_EQ(encode(twenty).find('\n'), std::string::npos);

    // 48 bytes fill exactly one 64-character line. A 49th byte adds '\n' at index 64 and then
    // "eA==", 4 characters. No break follows the last line, even a full one, as 96 bytes show.
    const std::string fortyEight(48, 'x'), fortyNine(49, 'x'), ninetySix(96, 'x');
    EXPECT_EQ(encode(fortyEight).size(), 64u);
    EXPECT_EQ(encode(fortyEight).find('\n'), std::string::npos);
    const std::string b49 = encode(fortyNine);
    ASSERT_EQ(b49.size(), 64u + 1 + 4);
    EXPECT_EQ(b49[64], '\n');
    EXPECT_NE(b49.back(), '\n');
    const std::string b96 = encode(ninetySix);
    ASSERT_EQ(b96.size(), 64u + 1 + 64);
    EXPECT_EQ(b96[64], '\n');
    EXPECT_NE(b96.back(), '\n');
}

} // namespace
