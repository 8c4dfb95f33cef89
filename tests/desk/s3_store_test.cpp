// The object store's client without an object store: the signatures libcurl makes for our
// requests against the published Signature Version 4 examples (test servers accept any
// signature, so only these prove it), and the upload's requests against a recording server on
// 127.0.0.1 that fails where told.
#include <httplib.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "desk/s3_store.h"
#include "desk_harness.h"

namespace trawler::testing {
namespace {

// An HTTP server on 127.0.0.1 that records each request and answers through a handler.
class LoopbackServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    explicit LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(req);
            }
            m_handler(req, res);
        };
        m_server.Get(".*", record);
        m_server.Put(".*", record);
        m_server.Post(".*", record);
        m_server.Delete(".*", record);
        m_server.set_keep_alive_max_count(100);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Bounded wait until it accepts (the socket is bound already, so connections queue).
        for (int i = 0; i < 500 && !m_server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~LoopbackServer() {
        m_server.stop();
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<httplib::Request> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

  private:
    Handler m_handler;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<httplib::Request> m_requests;
};

// Each example's inputs through S3Request, with its fixed date (and host) as headers, and the
// Authorization header the server received compared with the published one.
TEST(S3SignatureTest, MatchesThePublishedExamples) {
    const desk::S3Credentials suite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
    const std::string token =
        "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmx"
        "fpSPfIeoIYRqTflfKD8YUuwthAx7mSEI/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0"
        "KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvlRd8Tx6q6fE8YQcHNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lI"
        "ZbqBAz+scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA==";
    struct Example {
        const char* name;
        const char* method;
        const char* path;
        std::vector<std::string> headers;
        desk::S3Credentials credentials;
        const char* service;
        const char* authorization;
    };
    const Example examples[] = {
        {"test suite: get-vanilla",
         "GET",
         "/",
         {"Host: example.amazonaws.com", "X-Amz-Date: 20150830T123600Z"},
         suite,
         "service",
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
         "SignedHeaders=host;x-amz-date, "
         "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        // The session token of temporary credentials is signed with the other headers.
        {"test suite: post-sts-header-before",
         "POST",
         "/",
         {"Host: example.amazonaws.com", "X-Amz-Date: 20150830T123600Z"},
         desk::S3Credentials{suite.accessKey, suite.secretKey, token},
         "service",
         "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
         "SignedHeaders=host;x-amz-date;x-amz-security-token, "
         "Signature=85d96828115b5dc0cfc3bd16ad9e210dd772bbebba041836c64533a82be05ead"},
        // S3's own example: the payload hash (here of no body) is a signed header.
        {"S3 GET object with a range",
         "GET",
         "/test.txt",
         {"Host: examplebucket.s3.amazonaws.com", "X-Amz-Date: 20130524T000000Z",
          "Range: bytes=0-9"},
         desk::S3Credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                             ""},
         "s3",
         "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
         "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
         "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    };
    LoopbackServer server(
        [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        desk::S3Request request(server.Url() + e.path, "us-east-1", e.credentials, e.service);
        for (const std::string& h : e.headers) request.Header(h);
        std::string error;
        ASSERT_TRUE(request.Perform(e.method, &error)) << error;
        EXPECT_EQ(server.Requests().back().get_header_value("Authorization"), e.authorization);
    }
}

// Where the fake object store fails an upload.
enum class Fault { kNone, kBusyOnce, kSecondPart, kCompletion };

// One package committed through the S3 store against a recording server: the requests in
// order, the bytes that arrived, and that a failed multipart upload is aborted on the server.
TEST(S3StoreTest, UploadsWholeOrInPartsAndAbortsWhatFails) {
    constexpr uint64_t kPart = 1 << 20;
    const char* kUploadId = "U1/x+y=";  // needs percent-encoding in a query
    const char* kSecret = "secret-never-shown";
    struct Case {
        const char* name;
        size_t size;
        Fault fault;
        std::vector<std::string> requests;  // method and target, the object's key as KEY
    };
    const std::string id = "uploadId=U1%2Fx%2By%3D";
    const Case cases[] = {
        {"below the part size: one PUT", kPart - 1, Fault::kNone, {"PUT KEY"}},
        {"exactly the part size: one PUT", kPart, Fault::kNone, {"PUT KEY"}},
        {"above: parts, then completed",
         kPart * 5 / 2,
         Fault::kNone,
         {"POST KEY?uploads=", "PUT KEY?partNumber=1&" + id, "PUT KEY?partNumber=2&" + id,
          "PUT KEY?partNumber=3&" + id, "POST KEY?" + id}},
        {"busy once: sent again", kPart - 1, Fault::kBusyOnce, {"PUT KEY", "PUT KEY"}},
        {"a part fails three times: aborted",
         kPart * 5 / 2,
         Fault::kSecondPart,
         {"POST KEY?uploads=", "PUT KEY?partNumber=1&" + id, "PUT KEY?partNumber=2&" + id,
          "PUT KEY?partNumber=2&" + id, "PUT KEY?partNumber=2&" + id, "DELETE KEY?" + id}},
        {"completion answers an error with 200: aborted",
         kPart * 5 / 2,
         Fault::kCompletion,
         {"POST KEY?uploads=", "PUT KEY?partNumber=1&" + id, "PUT KEY?partNumber=2&" + id,
          "PUT KEY?partNumber=3&" + id, "POST KEY?" + id, "DELETE KEY?" + id}},
    };
    std::mt19937 random(18);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(c.size, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        const std::string sha = Sha256Hex(bytes);
        int puts = 0;
        LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
            const std::string error =
                "<Error><Code>InternalError</Code><Message>told to fail</Message></Error>";
            if (req.method == "PUT" && c.fault == Fault::kBusyOnce && ++puts == 1) {
                res.status = 503;
                res.set_content("<Error><Code>SlowDown</Code></Error>", "application/xml");
            } else if (req.method == "POST" && req.has_param("uploads")) {
                res.set_content(std::string("<InitiateMultipartUploadResult><UploadId>") +
                                    kUploadId + "</UploadId></InitiateMultipartUploadResult>",
                                "application/xml");
            } else if (req.method == "PUT" && req.has_param("partNumber")) {
                const std::string n = req.get_param_value("partNumber");
                if (c.fault == Fault::kSecondPart && n == "2") {
                    res.status = 500;
                    res.set_content(error, "application/xml");
                    return;
                }
                res.set_header("ETag", "\"e" + n + "\"");
            } else if (req.method == "POST") {
                res.set_content(c.fault == Fault::kCompletion ? error : "<Complete/>",
                                "application/xml");
            } else if (req.method == "DELETE") {
                res.status = 204;
            }
        });
        ScratchFolder scratch;
        desk::S3StoreOptions options{
            "bucket", "desk-1", server.Url(), "us-east-1", {"AKID", kSecret, ""}, kPart};
        std::string error;
        // The local folders only: the S3 store's Prepare would also ask for the bucket.
        ASSERT_TRUE(desk::FolderStore(scratch.Path("data")).Prepare(&error)) << error;
        desk::S3Store store(scratch.Path("data"), options);
        desk::TempFile file;
        ASSERT_TRUE(store.CreateTemp(&file, &error)) << error;
        ASSERT_TRUE(file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(file.SyncAndClose());
        const bool committed = store.Commit(&file, sha, &error);
        EXPECT_EQ(committed, c.fault == Fault::kNone || c.fault == Fault::kBusyOnce) << error;
        EXPECT_EQ(error.find(kSecret), std::string::npos) << error;

        const std::string key = "/bucket/" + store.KeyOf(sha);
        EXPECT_EQ(key, "/bucket/desk-1/" + sha.substr(0, 2) + "/" + sha.substr(2, 2) + "/" + sha);
        std::vector<std::string> seen;
        std::map<int, std::string> bodies;  // by part number; a part sent again replaces it
        for (const httplib::Request& r : server.Requests()) {
            std::string target = r.target;
            if (target.compare(0, key.size(), key) == 0) target = "KEY" + target.substr(key.size());
            seen.push_back(r.method + " " + target);
            if (r.method != "PUT") continue;
            // Every body is signed with its own hash, which the server checks it against.
            EXPECT_EQ(r.get_header_value("x-amz-content-sha256"), Sha256Hex(r.body)) << target;
            const std::string n = r.get_param_value("partNumber");
            bodies[n.empty() ? 0 : std::stoi(n)] = r.body;
        }
        std::string received;
        for (const auto& [n, body] : bodies) received += body;
        EXPECT_EQ(seen, c.requests);
        // The store's requests one after another take one connection, kept open between them.
        std::set<int> connections;
        for (const httplib::Request& r : server.Requests()) connections.insert(r.remote_port);
        EXPECT_EQ(connections.size(), 1u);
        // The parts in order make the package, up to where it failed.
        EXPECT_TRUE(received == bytes.substr(0, received.size()));
        if (committed) {
            EXPECT_EQ(received.size(), bytes.size());
            if (c.size > kPart) {
                EXPECT_EQ(server.Requests().back().body,
                          "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"e1\""
                          "</ETag></Part><Part><PartNumber>2</PartNumber><ETag>\"e2\"</ETag>"
                          "</Part><Part><PartNumber>3</PartNumber><ETag>\"e3\"</ETag></Part>"
                          "</CompleteMultipartUpload>");
            }
        }
    }
}

// What --store accepts, and what it says of what it refuses.
TEST(S3StoreTest, StoreTextsAreParsedOrRefusedWithTheReason) {
    struct Case {
        const char* location;
        const char* bucket;
        const char* prefix;
        const char* endpoint;
        const char* error;  // "" when accepted
    };
    const Case cases[] = {
        {"s3://desk?endpoint=http://127.0.0.1:9000/&region=eu-1", "desk", "",
         "http://127.0.0.1:9000", ""},
        {"s3://desk/site-a/2026?region=eu-1&endpoint=https%3A%2F%2Fobjects.example", "desk",
         "site-a/2026", "https://objects.example", ""},
        {"file:///tmp", "", "", "",
         "--store must be s3://BUCKET[/PREFIX]?endpoint=URL&region=R, not \"file:///tmp\""},
        {"s3://Desk?endpoint=http://h&region=r", "", "", "",
         "--store: \"Desk\" is not a bucket name (3 to 63 lower-case letters, digits, - and .)"},
        {"s3://desk/?endpoint=http://h&region=r", "", "", "",
         "--store: the prefix \"\" may hold letters, digits, - _ . and inner slashes only"},
        {"s3://desk?endpoint=http://h", "", "", "",
         "--store must be s3://BUCKET[/PREFIX]?endpoint=URL&region=R: region is needed, as the "
         "signature names it"},
        {"s3://desk?region=r", "", "", "",
         "--store must be s3://BUCKET[/PREFIX]?endpoint=URL&region=R: endpoint must be an "
         "http:// or https:// URL"},
        {"s3://desk?endpoint=http://h&region=r&secret=x", "", "", "",
         "--store: unknown setting \"secret\" (endpoint and region are known)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        desk::S3StoreOptions o;
        std::string error;
        EXPECT_EQ(desk::ParseS3Location(c.location, &o, &error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
        if (*c.error != '\0') continue;
        EXPECT_EQ(o.bucket, c.bucket);
        EXPECT_EQ(o.prefix, c.prefix);
        EXPECT_EQ(o.endpoint, c.endpoint);
    }
}

}  // namespace
}  // namespace trawler::testing
