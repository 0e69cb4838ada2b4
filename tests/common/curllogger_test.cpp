// What the logging request object hands to the host's logger: trace lines
// from libcurl, one throughput line per perform, and never a credential.
#include "common/curllogger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/curlauth.h"
#include "common/logstate.h"
#include "support/host_doubles.h"
#include "support/scripted_server.h"

namespace {

constexpr int kHeaderLevel = 2049;    // LOG_TRACE | LOG_CURL
constexpr int kInfoLevel = 2050;      // LOG_INFO | LOG_CURL
constexpr int kTransferLevel = 8193;  // LOG_TRACE | LOG_TRANSFER

class CURLLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { logger.store(&rec); }
    void TearDown() override { logger.store(nullptr); }

    std::string AllText() {
        std::string all;
        for (auto& line : rec.Lines()) all += line.text;
        return all;
    }

    RecordingLogger rec;
    ScriptedServer server;
};

TEST_F(CURLLoggerTest, TraceLinesKeepLibcurlsLineEndsAndSkipBlankLines) {
    server.Respond(200, "0123456789", {{"X-Answer", "yes"}});
    CURLLogger request;
    request.SetURL((server.url() + "/file").c_str());
    ASSERT_EQ(request.PerformGet(nullptr, nullptr).code, CURLE_OK);

    auto out = rec.Find(kHeaderLevel, "[HEADER   <<] ");
    ASSERT_EQ(out.size(), 1u) << rec.Dump();
    EXPECT_EQ(out[0].find("[HEADER   <<] GET /file HTTP/1.1\r\nHost: 127.0.0.1:"), 0u) << out[0];
    EXPECT_EQ(out[0].substr(out[0].size() - 4), "\r\n\r\n");  // one block, blank line included
    EXPECT_TRUE(rec.Has(kHeaderLevel, "[HEADER   >>] HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(rec.Has(kHeaderLevel, "[HEADER   >>] X-Answer: yes\r\n"));
    for (auto& line : rec.Find(kHeaderLevel, "[HEADER   >>]"))
        EXPECT_NE(line, "[HEADER   >>] \r\n");
    auto info = rec.Find(kInfoLevel, "[INFORMATION] ");
    ASSERT_FALSE(info.empty());
    for (auto& line : info) {
        EXPECT_EQ(line.find("[INFORMATION] "), 0u);
        EXPECT_EQ(line.back(), '\n');
    }
    EXPECT_EQ(rec.Find(kTransferLevel, "").size(), 1u);
    EXPECT_TRUE(rec.Find(kTransferLevel, "")[0].find("Download ") == 0);
    EXPECT_NE(rec.Find(kTransferLevel, "")[0].find(" : " + server.url() + "/file(10 bytes)"),
              std::string::npos);
}

TEST_F(CURLLoggerTest, MaskWithoutTraceBitWritesOnlyTheThroughputLine) {
    rec.mask = 0x7fffffff & ~LOG_TRACE;
    server.Respond(200, "abc");
    server.Respond(200, "abc");
    CURLLogger request;
    request.SetURL(server.url().c_str());
    ASSERT_EQ(request.PerformGet(nullptr, nullptr).code, CURLE_OK);
    EXPECT_FALSE(rec.Has(0, "[HEADER"));
    EXPECT_FALSE(rec.Has(0, "[INFORMATION]"));
    EXPECT_EQ(rec.Lines().size(), 1u) << rec.Dump();
    EXPECT_EQ(rec.Lines()[0].level, kTransferLevel);

    // The level is read again at every perform.
    rec.mask = 0x7fffffff;
    ASSERT_EQ(request.PerformGet(nullptr, nullptr).code, CURLE_OK);
    EXPECT_TRUE(rec.Has(kHeaderLevel, "[HEADER   <<] GET / HTTP/1.1"));
}

TEST_F(CURLLoggerTest, ThroughputLinesPerPerformShape) {
    rec.mask = LOG_TRANSFER;  // keep the trace out of the way
    std::string base = server.url();
    server.Respond(200, std::string(1000, 'd'));  // GET into memory
    server.Respond(200, std::string(1000, 'd'));  // GET to a callback
    server.Respond(207, std::string(300, 'm'));   // string post
    server.Respond(201);                          // upload with explicit size
    CURLLogger request;
    request.SetURL((base + "/dir/").c_str());
    request.AddQuery("name", std::string("a b"));

    ASSERT_EQ(request.PerformGet(nullptr, nullptr).code, CURLE_OK);
    EXPECT_EQ(request.GetLastURL(), base + "/dir/?name=a b");
    auto sink = [](char*, size_t size, size_t count, void*) -> size_t { return size * count; };
    size_t (*sinkFn)(char*, size_t, size_t, void*) = sink;
    ASSERT_EQ(request.PerformGet(reinterpret_cast<void*>(sinkFn), nullptr).code, CURLE_OK);
    ASSERT_EQ(request.PerformPost(std::string(200, 'p')).code, CURLE_OK);
    std::string file(4096, 'f');
    _BUFREADCTX cursor;
    cursor.data = file.data();
    cursor.size = 4096;
    request.SetRequest("PUT");
    ASSERT_EQ(
        request.PerformPost(reinterpret_cast<void*>(&read_callback_buf_func), &cursor, 4096).code,
        CURLE_OK);

    auto lines = rec.Lines();
    ASSERT_EQ(lines.size(), 5u) << rec.Dump();
    for (auto& line : lines) EXPECT_EQ(line.level, kTransferLevel);
    std::string url = base + "/dir/";  // the URL as set, no query
    auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith(lines[0].text, "b/s : " + url + "(1000 bytes)")) << lines[0].text;
    EXPECT_TRUE(endsWith(lines[1].text, "b/s : " + url + "(0 bytes)")) << lines[1].text;
    // The string post runs the cursor form inside itself: -1 first, then the length.
    EXPECT_TRUE(endsWith(lines[2].text, "b/s : " + url + "(-1 / 300 bytes)")) << lines[2].text;
    EXPECT_TRUE(endsWith(lines[3].text, "b/s : " + url + "(200 / 300 bytes)")) << lines[3].text;
    EXPECT_TRUE(endsWith(lines[4].text, "b/s : " + url + "(4096 / 0 bytes)")) << lines[4].text;
    EXPECT_EQ(lines[0].text.find("Download "), 0u);
    EXPECT_EQ(lines[2].text.find("Upload "), 0u);
    EXPECT_NE(lines[2].text.find("b/s / Download "), std::string::npos);
}

TEST_F(CURLLoggerTest, FailedTransferIsLoggedWithZeros) {
    rec.mask = LOG_TRANSFER;
    std::string dead;
    {
        ScriptedServer gone;
        dead = gone.url();
    }
    CURLLogger request;
    request.SetURL(dead.c_str());
    _CURLRTN result = request.PerformPost(std::string("x"));
    EXPECT_EQ(result.code, CURLE_COULDNT_CONNECT);
    auto lines = rec.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "Upload 0b/s / Download 0b/s : " + dead + "(1 / 0 bytes)");
}

TEST_F(CURLLoggerTest, NoLoggerBoundWritesNothingAndStillPerforms) {
    logger.store(nullptr);
    server.Respond(200, "quiet");
    CURLLogger request;
    request.SetURL(server.url().c_str());
    _CURLRTN result = request.PerformGet(nullptr, nullptr);
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body_size, 5);
    EXPECT_TRUE(rec.Lines().empty());
}

TEST_F(CURLLoggerTest, BasicCredentialsNeverReachTheLog) {
    server.Respond(401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}});
    server.Respond(200, "in");
    server.Respond(200, "again");
    CURLLogger request;
    curl_easy_setopt(request.GetCURL(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(request.GetCURL(), CURLOPT_USERNAME, "user");
    curl_easy_setopt(request.GetCURL(), CURLOPT_PASSWORD, "s3cr3t-pw");
    curl_easy_setopt(request.GetCURL(), CURLOPT_COOKIE, "session=c00kie-value");
    request.SetURL(server.url().c_str());
    ASSERT_EQ(request.PerformGet(nullptr, nullptr).http_status, 200);
    // Basic offered up front once the method is known.
    curl_easy_setopt(request.GetCURL(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    ASSERT_EQ(request.PerformPost(std::string("body")).http_status, 200);

    ASSERT_EQ(server.Requests().at(1).Header("Authorization"), "Basic dXNlcjpzM2NyM3QtcHc=");
    std::string all = AllText();
    EXPECT_EQ(all.find("s3cr3t-pw"), std::string::npos);
    EXPECT_EQ(all.find("dXNlcjpzM2NyM3QtcHc="), std::string::npos);
    EXPECT_EQ(all.find("c00kie-value"), std::string::npos);
    EXPECT_EQ(rec.Find(kHeaderLevel, "Authorization: ***\r\n").size(), 2u) << all;
    EXPECT_EQ(rec.Find(kHeaderLevel, "Cookie: ***\r\n").size(), 3u);
}

class FixedToken : public IAuth {
public:
    bool GetValue(const char*, char* buffer, int* length) override {
        snprintf(buffer, static_cast<size_t>(*length), "%s", "eyJ.bearer-token.sig");
        return true;
    }
    bool Refresh() override { return true; }
};

TEST_F(CURLLoggerTest, BearerTokenFromTheSignerNeverReachesTheLog) {
    server.Respond(200, "ok");
    CURLAuth signer(std::make_shared<FixedToken>());
    CURLLogger request;
    request.SetURL(server.url().c_str());
    signer.SignAuthentication(request);
    ASSERT_EQ(request.PerformGet(nullptr, nullptr).code, CURLE_OK);
    EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Bearer eyJ.bearer-token.sig");
    EXPECT_EQ(AllText().find("bearer-token"), std::string::npos);
    EXPECT_TRUE(rec.Has(kHeaderLevel, "\r\nAuthorization: ***\r\n"));
}

TEST_F(CURLLoggerTest, DebugCallbackFiltersAndMasksBlocks) {
    auto debug = [](curl_infotype type, const std::string& data) {
        std::string copy = data;  // libcurl's data is not NUL-terminated
        return CURLDebug(nullptr, type, &copy[0], data.size(), nullptr);
    };
    EXPECT_EQ(debug(CURLINFO_HEADER_IN, "\r\n"), 0);
    EXPECT_EQ(debug(CURLINFO_HEADER_OUT, "\r\n"), 0);
    EXPECT_EQ(debug(CURLINFO_HEADER_OUT, "PASS hunter2\r\n"), 0);
    EXPECT_EQ(debug(CURLINFO_DATA_OUT, "secret body"), 0);
    EXPECT_EQ(debug(CURLINFO_DATA_IN, "body"), 0);
    EXPECT_EQ(debug(CURLINFO_SSL_DATA_IN, "tls"), 0);
    EXPECT_TRUE(rec.Lines().empty()) << rec.Dump();

    debug(CURLINFO_HEADER_OUT,
          "GET / HTTP/1.1\r\nproxy-authorization: Basic Zm9vOmJhcg==\r\nAUTHORIZATION:Bearer t\r\n"
          "X-Authorization-Hint: visible\r\nCookie: a=b; c=d\r\n\r\n");
    debug(CURLINFO_HEADER_IN, std::string("Server: x\0hidden\r\n", 18));
    debug(CURLINFO_TEXT, "Connected\n");
    auto lines = rec.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, kHeaderLevel);
    EXPECT_EQ(lines[0].text,
              "[HEADER   <<] GET / HTTP/1.1\r\nproxy-authorization: ***\r\nAUTHORIZATION: ***\r\n"
              "X-Authorization-Hint: visible\r\nCookie: ***\r\n\r\n");
    EXPECT_EQ(lines[1].text, "[HEADER   >>] Server: x");
    EXPECT_EQ(lines[2].level, kInfoLevel);
    EXPECT_EQ(lines[2].text, "[INFORMATION] Connected\n");
}

}  // namespace
