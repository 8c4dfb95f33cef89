// trawler-desk as the desk and its technicians meet it: the real server on 127.0.0.1 with a
// fresh data folder, packages from the emulated PV-730, every answer checked over HTTP.
#include <httplib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "desk/catalogue.h"
#include "desk/desk_commands.h"
#include "desk/sqlite_db.h"
#include "desk_client.h"
#include "desk_harness.h"
#include "output/container_format.h"
#include "output/package_diff.h"
#include "output/package_report.h"

namespace trawler::testing {
namespace {

using Json = nlohmann::json;

constexpr char kOctets[] = "application/octet-stream";

std::string StorePath(const std::string& sha256) {
    return "store/" + sha256.substr(0, 2) + "/" + sha256.substr(2, 2) + "/" + sha256;
}

class DeskTest : public ::testing::Test {
  protected:
    std::string Data() const { return m_scratch.Path("data"); }

    // A token made by the command line, as an administrator makes it.
    std::string AddToken(const std::string& role, const std::string& name) {
        CommandResult r = RunDeskCommand({"token", "add", "--data", Data(), "--role", role, name});
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }

    ScratchFolder m_scratch;
};

// Every kind of body a technician's client may send, one after the other on one desk, then
// the store: only what was catalogued is kept, byte for byte, and nothing is left half-written.
TEST_F(DeskTest, IntakeKeepsPackagesAndRefusesWhatIsNotOne) {
    const std::string good = CollectPackage(ReliabilityDevice("", 20000), "first visit");
    const std::string damaged = good.substr(0, good.size() / 2);
    const uint64_t cap = 256 * 1024;
    std::string oversized = std::string(kPackageMagic) + good;
    while (oversized.size() <= cap) oversized += good;
    DeskProcess desk(Data(), {"--max-package", std::to_string(cap)});
    ASSERT_GT(desk.Port(), 0);
    auto client = Client(desk, desk.AdminToken());

    struct Case {
        const char* name;
        std::string body;
        std::string urlSha;
        int status;
        std::string inMessage;  // for refusals
    };
    const Case cases[] = {
        {"good", good, Sha256Hex(good), 201, ""},
        {"the same bytes again", good, Sha256Hex(good), 200, ""},
        {"damaged", damaged, Sha256Hex(damaged), 201, ""},
        {"mismatched digest", good, Sha256Hex("other"), 400,
         "the body's SHA-256 is " + Sha256Hex(good) + " but the URL names " + Sha256Hex("other")},
        {"no package", "hello, desk", Sha256Hex("hello, desk"), 415, "not a Trawler package"},
        {"not a digest", good, "latest", 400, "64 lower-case hex digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r =
            client->Put(("/api/v1/packages/" + c.urlSha + "?ticket=T-17&technician=ann").c_str(),
                        c.body, kOctets);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        Json j = Body(r);
        if (!c.inMessage.empty()) {
            EXPECT_NE(j["error"].get<std::string>().find(c.inMessage), std::string::npos)
                << r->body;
        } else {
            EXPECT_EQ(j["sha256"], c.urlSha);
            EXPECT_EQ(j["ticket"], "T-17");
        }
    }
    // Over the cap, declared: answered before a byte of the body is read, also to a client
    // that asks first.
    for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
        RawConnection raw(desk.Port());
        raw.Send("PUT /api/v1/packages/" + Sha256Hex(oversized) +
                 " HTTP/1.1\r\nHost: desk\r\nAuthorization: Bearer " + desk.AdminToken() + "\r\n" +
                 expect + "Content-Length: " + std::to_string(oversized.size()) + "\r\n\r\n");
        std::string answer = raw.ReadToClose();
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 413"), 0) << answer;
    }
    // Over the cap, streamed without a length: stopped at the cap.
    auto r = client->Put(("/api/v1/packages/" + Sha256Hex(oversized)).c_str(),
                         [&oversized](size_t offset, httplib::DataSink& sink) {
                             const size_t n = std::min<size_t>(65536, oversized.size() - offset);
                             if (n > 0) sink.write(oversized.data() + offset, n);
                             if (offset + n == oversized.size()) sink.done();
                             return true;
                         },
                         kOctets);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413) << r->body;

    // The damaged package is evidence: catalogued with the reader's verdict, kept as received.
    Json kept = Body(client->Get(("/api/v1/packages/" + Sha256Hex(damaged)).c_str()));
    EXPECT_EQ(kept["valid"], false);
    EXPECT_EQ(kept["error"]["kind"], "truncated-gzip");
    auto original = client->Get(("/api/v1/packages/" + Sha256Hex(damaged) + "/original").c_str());
    ASSERT_TRUE(original);
    EXPECT_TRUE(original->body == damaged);

    // The package's object is the one inspect --json prints for the stored file, plus the
    // desk's three fields.
    Json served = Body(client->Get(("/api/v1/packages/" + Sha256Hex(good)).c_str()));
    PackageReport report;
    {
        desk::StoredCopy stored;  // gone before the store's files are counted below
        ASSERT_TRUE(FetchStored(Data(), Sha256Hex(good), &stored));
        ReadPackage(stored.Path(), &report);
    }
    Json inspect = Json::parse(FormatReportJson(report, StorePath(Sha256Hex(good))));
    EXPECT_EQ(served["technician"], "ann");
    EXPECT_FALSE(served["received"].get<std::string>().empty());
    for (const char* desks : {"received", "ticket", "technician"}) served.erase(desks);
    EXPECT_EQ(served, inspect);

    EXPECT_EQ(StoredFiles(Data()),
              (std::vector<std::string>{StorePath(Sha256Hex(damaged)).substr(6),
                                        StorePath(Sha256Hex(good)).substr(6)}));
    EXPECT_EQ(Body(client->Get("/api/v1/packages"))["total"], 2);
}

// A package larger than the object store's part size goes up in parts and comes back byte for
// byte; in the folder store it is a file like any other. Damaged packages are kept as evidence,
// so any bytes after the magic make one.
TEST_F(DeskTest, LargePackageComesBackWhole) {
    std::string large(20 << 20, '\0');
    std::mt19937 random(20);
    for (char& b : large) b = static_cast<char>(random());
    large.replace(0, kMagicSize, kPackageMagic);
    const std::string sha = Sha256Hex(large);
    DeskProcess desk(Data());
    auto client = Client(desk, desk.AdminToken());
    auto put = client->Put(("/api/v1/packages/" + sha).c_str(), large, kOctets);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 201) << put->body;
    auto original = client->Get(("/api/v1/packages/" + sha + "/original").c_str());
    ASSERT_TRUE(original);
    EXPECT_EQ(original->body.size(), large.size());
    EXPECT_TRUE(original->body == large);
    EXPECT_EQ(StoredFiles(Data()), std::vector<std::string>{StorePath(sha).substr(6)});
}

// A server killed in the middle of an upload and right after acknowledging one: after the
// restart the acknowledged package is whole, the cut one left no trace, its file is swept.
TEST_F(DeskTest, KillNineNeitherLosesNorHalfShowsAPackage) {
    const std::string first = CollectPackage(ReliabilityDevice("", 20000), "acknowledged");
    const std::string second = CollectPackage(ReliabilityDevice("", 600000), "cut short");
    std::string token;
    {
        DeskProcess desk(Data());
        token = desk.AdminToken();
        auto r = Client(desk, token)
                     ->Put(("/api/v1/packages/" + Sha256Hex(first)).c_str(), first, kOctets);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 201);
        desk.Stop(SIGKILL);
    }
    {
        DeskProcess desk(Data());
        EXPECT_TRUE(desk.AdminToken().empty())
            << "the admin token is shown on the first start only";
        RawConnection raw(desk.Port());
        raw.Send("PUT /api/v1/packages/" + Sha256Hex(second) +
                 " HTTP/1.1\r\nHost: desk\r\nAuthorization: Bearer " + token +
                 "\r\nContent-Length: " + std::to_string(second.size()) + "\r\n\r\n" +
                 second.substr(0, second.size() / 2));
        // Bounded wait until the server is writing the body.
        for (int i = 0; i < 300 && FilesUnder(Data() + "/store/tmp").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(FilesUnder(Data() + "/store/tmp").size(), 1u);
        desk.Stop(SIGKILL);
    }
    DeskProcess desk(Data());
    EXPECT_EQ(desk.Lines().front(), "trawler-desk: removed 1 unfinished upload");
    EXPECT_TRUE(FilesUnder(Data() + "/store/tmp").empty());
    auto client = Client(desk, token);
    Json list = Body(client->Get("/api/v1/packages"));
    ASSERT_EQ(list["total"], 1);
    EXPECT_EQ(list["packages"][0]["sha256"], Sha256Hex(first));
    auto original = client->Get(("/api/v1/packages/" + Sha256Hex(first) + "/original").c_str());
    EXPECT_TRUE(original && original->body == first);
    EXPECT_EQ(client->Get(("/api/v1/packages/" + Sha256Hex(second)).c_str())->status, 404);
    // The technician's retry then succeeds.
    auto retry = client->Put(("/api/v1/packages/" + Sha256Hex(second)).c_str(), second, kOctets);
    EXPECT_EQ(retry->status, 201);
}

// Every route with no token, and with each role's token (made while the server runs), in one
// table; then a wrong and a revoked token.
TEST_F(DeskTest, EveryRouteAnswersEachRoleAsItMay) {
    const std::string package = CollectPackage(ReliabilityDevice("", 20000), "roles");
    const std::string sha = Sha256Hex(package);
    DeskProcess desk(Data());
    CommandResult texts = RunDeskCommand(
        {"token", "add", "--data", Data(), "--role", "viewer", "--field-texts", "desk-lead"});
    ASSERT_EQ(texts.code, 0) << texts.err;
    const std::vector<std::string> tokens = {
        "", AddToken("upload", "van-3"), AddToken("viewer", "desk-pc"),
        texts.out.substr(0, texts.out.find('\n')), desk.AdminToken()};
    struct Route {
        const char* method;
        std::string path;
        int status[5];  // no token, upload, viewer, viewer with field-texts, admin
    };
    const Route routes[] = {
        {"PUT", "/api/v1/packages/" + sha, {401, 201, 403, 403, 200}},
        {"GET", "/api/v1/health", {200, 200, 200, 200, 200}},
        {"GET", "/api/v1/packages?unit=1234", {401, 403, 200, 200, 200}},
        {"GET", "/api/v1/packages?text=ACME", {401, 403, 403, 200, 200}},
        {"GET", "/api/v1/packages/" + sha, {401, 403, 200, 200, 200}},
        {"GET", "/api/v1/packages/" + sha + "/original", {401, 403, 403, 200, 200}},
        {"GET", "/api/v1/units/1234/history", {401, 403, 200, 200, 200}},
        {"GET", "/api/v1/diff?a=" + sha + "&b=" + sha, {401, 403, 200, 200, 200}},
        {"GET", "/api/v1/audit", {401, 403, 403, 403, 200}},
        {"PUT", "/api/v1/packages/" + sha + "/original", {404, 404, 404, 404, 404}},
        // A package is no recording, whoever sends or asks for it as one.
        {"PUT", "/api/v1/recordings/" + sha, {401, 422, 403, 403, 422}},
        {"GET", "/api/v1/recordings/" + sha, {401, 403, 404, 404, 404}},
        {"GET", "/api/v1/recordings/" + sha + "/original", {401, 403, 403, 404, 404}},
    };
    for (const Route& route : routes) {
        for (size_t role = 0; role < tokens.size(); ++role) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + " as role " +
                         std::to_string(role));
            auto client = Client(desk, tokens[role]);
            auto r = std::string(route.method) == "PUT"
                         ? client->Put(route.path.c_str(), package, kOctets)
                         : client->Get(route.path.c_str());
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, route.status[role]) << r->body;
            if (r->status >= 400) {
                EXPECT_TRUE(Body(r).contains("error")) << r->body;
            }
        }
    }
    EXPECT_EQ(Client(desk, std::string(64, '0'))->Get("/api/v1/packages")->status, 401);
    CommandResult revoked = RunDeskCommand({"token", "revoke", "--data", Data(), "desk-pc"});
    EXPECT_EQ(revoked.code, 0);
    EXPECT_EQ(Client(desk, tokens[2])->Get("/api/v1/packages")->status, 401);
    CommandResult list = RunDeskCommand({"token", "list", "--data", Data()});
    EXPECT_EQ(list.out.find(tokens[1]), std::string::npos) << "tokens are kept as hashes";
    EXPECT_NE(list.out.find("van-3\tupload\t"), std::string::npos) << list.out;
    for (const char* right : {"admin\tadmin\t.*\tfield-texts", "desk-lead\tviewer\t.*\tfield-texts",
                              "van-3\tupload\t.*\t-"}) {
        EXPECT_TRUE(std::regex_search(list.out, std::regex(std::string("(^|\n)") + right + "\n")))
            << right << "\n"
            << list.out;
    }
    EXPECT_EQ(desk.Stop(SIGTERM), 0) << "SIGTERM ends the server cleanly";
}

// Technicians' clients at the same time, some sending the same package (a blind retry racing
// the first send): each package is kept once, and no send fails for the others.
TEST_F(DeskTest, ConcurrentSendsKeepEachPackageOnce) {
    constexpr int kClients = 4;
    const std::string shared = CollectPackage(ReliabilityDevice("", 30000), "shared");
    std::vector<std::string> own;
    for (int i = 0; i < kClients; ++i) {
        own.push_back(CollectPackage(ReliabilityDevice("", 20000 + 1000 * i), "own"));
    }
    DeskProcess desk(Data());
    std::vector<int> sharedStatus(kClients), ownStatus(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            auto client = Client(desk, desk.AdminToken());
            auto a =
                client->Put(("/api/v1/packages/" + Sha256Hex(shared)).c_str(), shared, kOctets);
            auto b =
                client->Put(("/api/v1/packages/" + Sha256Hex(own[i])).c_str(), own[i], kOctets);
            sharedStatus[i] = a ? a->status : -1;
            ownStatus[i] = b ? b->status : -1;
        });
    }
    for (std::thread& t : clients) t.join();
    std::sort(sharedStatus.begin(), sharedStatus.end());
    EXPECT_EQ(sharedStatus, (std::vector<int>{200, 200, 200, 201}));
    EXPECT_EQ(ownStatus, std::vector<int>(kClients, 201));
    EXPECT_EQ(StoredFiles(Data()).size(), kClients + 1u);
}

// Servers started together on a new catalogue: one migrates it and makes the admin token, the
// others find it done; every one of them serves. Several rounds, each on a new catalogue.
TEST_F(DeskTest, ServersStartingTogetherMigrateOnce) {
    constexpr int kServers = 4;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string data = m_scratch.Path("data" + std::to_string(round));
        std::vector<std::unique_ptr<DeskProcess>> desks(kServers);
        std::vector<std::thread> starting;
        for (int i = 0; i < kServers; ++i) {
            starting.emplace_back(
                [&desks, &data, i] { desks[i] = std::make_unique<DeskProcess>(data); });
        }
        for (std::thread& t : starting) t.join();
        int tokens = 0;
        for (const auto& desk : desks) {
            EXPECT_GT(desk->Port(), 0) << "a server did not start";
            tokens += desk->AdminToken().empty() ? 0 : 1;
        }
        EXPECT_EQ(tokens, 1);
        auto& backends = TestBackends::Get();
        EXPECT_EQ(backends.Number(data, "SELECT count(*) FROM schema_version"),
                  desk::kCatalogueVersion);
        EXPECT_EQ(backends.Number(data, "SELECT count(DISTINCT version) FROM schema_version"),
                  desk::kCatalogueVersion);
        EXPECT_EQ(backends.Number(data, "SELECT count(*) FROM tokens"), 1);
    }
}

// Two servers on one catalogue and store, each sent the same packages at the same moment by
// several clients: every package is one row and one file, and each was added exactly once.
TEST_F(DeskTest, TwoServersTakingOnePackageKeepOneRow) {
    constexpr int kPackages = 3, kClientsPerServer = 3;
    std::vector<std::string> packages;
    for (int i = 0; i < kPackages; ++i) {
        packages.push_back(CollectPackage(ReliabilityDevice("", 20000 + 1000 * i), "raced"));
    }
    DeskProcess first(Data());
    DeskProcess second(Data());
    const std::string token = first.AdminToken();
    std::vector<int> statuses;
    std::mutex statusesMutex;
    std::vector<std::thread> clients;
    for (const DeskProcess* desk : {&first, &second}) {
        for (int c = 0; c < kClientsPerServer; ++c) {
            clients.emplace_back([&, desk] {
                auto client = Client(*desk, token);
                for (const std::string& p : packages) {
                    auto r = client->Put(("/api/v1/packages/" + Sha256Hex(p)).c_str(), p, kOctets);
                    std::lock_guard<std::mutex> lock(statusesMutex);
                    statuses.push_back(r ? r->status : -1);
                }
            });
        }
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), kPackages);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200),
              kPackages * (2 * kClientsPerServer - 1));
    EXPECT_EQ(TestBackends::Get().Number(Data(), "SELECT count(*) FROM packages"), kPackages);
    EXPECT_EQ(StoredFiles(Data()).size(), static_cast<size_t>(kPackages));
    // What one server took in, the other finds.
    EXPECT_EQ(Body(Client(second, token)->Get("/api/v1/packages"))["total"], kPackages);
}

// A PostgreSQL URL's password, written plainly, percent-escaped or as a parameter, and also
// when libpq quotes what it cannot parse, never reaches an error text.
TEST_F(DeskTest, CataloguePasswordsStayOutOfMessages) {
    const std::vector<std::string> urls = {
        "postgresql://desk:Sw0rdfish9@127.0.0.1:1/desk",
        "postgres://desk:Sw0rdfish9%zz@127.0.0.1:1/desk",
        "postgresql://desk@127.0.0.1:1/desk?password=Sw0rdfish9",
        "postgresql://desk@127.0.0.1/desk?port=1&password=Sw0rdfish9%zz",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        CommandResult r =
            RunCommand(desk::RunDesk, {"token", "list", "--data", Data(), "--catalogue", url});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("trawler-desk: cannot open the catalogue postgres"), std::string::npos)
            << r.err;
        EXPECT_EQ((r.out + r.err).find("Sw0rdfish9"), std::string::npos) << r.err;
    }
}

// A catalogue written by a newer trawler-desk is left alone, not taken for an old one.
TEST_F(DeskTest, NewerCatalogueIsRefused) {
    ASSERT_EQ(RunDeskCommand({"token", "list", "--data", Data()}).code, 0);
    ASSERT_TRUE(
        TestBackends::Get().Execute(Data(), "INSERT INTO schema_version (version) VALUES (99)"));
    CommandResult r = RunDeskCommand({"token", "list", "--data", Data()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "trawler-desk: the catalogue has version 99, newer than this trawler-desk "
              "knows (5)\n");
}

// Pages put together give the whole list newest first, each package once, for every mix of
// conditions (each takes its own index) and every page, those counted from the oldest end too;
// many packages share a second, as at a busy intake.
TEST_F(DeskTest, SearchPagesTogetherAreTheWholeListInOrder) {
    ASSERT_EQ(RunDeskCommand({"token", "list", "--data", Data()}).code, 0);
    bool created = false;
    std::string error;
    std::unique_ptr<desk::Catalogue> catalogue =
        desk::OpenCatalogue(TestBackends::Get().Catalogue(Data()), &created, &error);
    ASSERT_TRUE(catalogue) << error;
    std::vector<desk::PackageRecord> added;
    for (int i = 0; i < 260; ++i) {
        desk::PackageRecord r;
        r.sha256 = std::to_string(1000 + i);
        r.received =
            "2026-12-0" + std::to_string(1 + i % 3) + "T10:00:0" + std::to_string(i % 2) + "Z";
        r.verdict = i % 7 == 0 ? "damaged" : "valid";
        r.hasUnit = true;
        r.unitNumber = i % 4;
        r.firmware = i % 5 == 0 ? "2.1.0.37" : "3.0.0.0";
        r.customer = i % 3 == 0 ? "Hotel Aurora" : "Depot";
        ASSERT_TRUE(catalogue->Insert(r));
        added.push_back(r);
    }
    // Newest first, and of one second the one catalogued last first.
    std::reverse(added.begin(), added.end());
    std::stable_sort(added.begin(), added.end(),
                     [](const auto& a, const auto& b) { return a.received > b.received; });
    struct Case {
        const char* name;
        desk::SearchQuery query;
        std::function<bool(const desk::PackageRecord&)> keeps;
    };
    desk::SearchQuery unit, firmware, verdict, range, text, mix;
    unit.unit = 2;
    firmware.firmware = "3.0.0.0";
    verdict.verdict = "valid";
    range.from = "2026-12-02T00:00:00Z";
    text.text = "aurora";
    mix = text;
    mix.firmware = "3.0.0.0";
    mix.verdict = "valid";
    mix.to = "2026-12-02T23:59:59Z";
    const std::vector<Case> cases = {
        {"all", {}, [](const auto&) { return true; }},
        {"unit", unit, [](const auto& r) { return r.unitNumber == 2; }},
        {"firmware", firmware, [](const auto& r) { return r.firmware == "3.0.0.0"; }},
        {"verdict", verdict, [](const auto& r) { return r.verdict == "valid"; }},
        {"range", range, [](const auto& r) { return r.received >= "2026-12-02"; }},
        {"text", text, [](const auto& r) { return r.customer == "Hotel Aurora"; }},
        {"mix", mix,
         [](const auto& r) {
             return r.customer == "Hotel Aurora" && r.firmware == "3.0.0.0" &&
                    r.verdict == "valid" && r.received < "2026-12-03";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected, got;
        for (const auto& r : added) {
            if (c.keeps(r)) expected.push_back(r.sha256);
        }
        desk::SearchQuery query = c.query;
        int64_t total = -1;
        std::vector<desk::PackageRecord> page;
        for (query.page = 1; query.page == 1 || !page.empty(); ++query.page) {
            ASSERT_TRUE(catalogue->Search(query, &page, &total));
            EXPECT_EQ(total, static_cast<int64_t>(expected.size()));
            for (const auto& r : page) got.push_back(r.sha256);
        }
        EXPECT_EQ(got, expected);
    }
}

// The search's filters each narrow the list, combine, take their texts literally, and refuse
// what they cannot read; the list is newest first.
TEST_F(DeskTest, SearchFiltersCombineAndTakeTextLiterally) {
    DeviceDescription other = ReliabilityDevice("", 20000);
    SetUnitNumber(&other, 77);
    const std::string a = CollectPackage(ReliabilityDevice("", 20000), "fuser noise");
    const std::string b = CollectPackage(ReliabilityDevice("", 21000), "toner at 50%");
    const std::string c = CollectPackage(other, "fuser noise");
    const std::string damaged = a.substr(0, 3000);
    DeskProcess desk(Data());
    auto client = Client(desk, desk.AdminToken());
    for (const std::string* package : {&a, &b, &c, &damaged}) {
        ASSERT_EQ(
            client->Put(("/api/v1/packages/" + Sha256Hex(*package)).c_str(), *package, kOctets)
                ->status,
            201);
    }
    const std::string A = Sha256Hex(a), B = Sha256Hex(b), C = Sha256Hex(c), D = Sha256Hex(damaged);
    struct Case {
        std::string query;
        std::vector<std::string> found;  // newest first
    };
    const Case cases[] = {
        {"", {D, C, B, A}},
        {"unit=1234", {B, A}},
        {"unit=1234&text=FUSER", {A}},
        {"text=fuser", {C, A}},
        {"text=50%25", {B}},
        {"text=%25", {B}},  // a literal per cent sign, not a wildcard
        {"text=_", {}},
        {"verdict=damaged", {D}},
        {"verdict=valid&firmware=2.1.0.37&unit=77", {C}},
        {"firmware=2.1.0.38", {}},
        {"from=2000-01-01&to=2999-12-31", {D, C, B, A}},
        {"to=2000-01-01T00:00:00Z", {}},
        {"page=2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = client->Get(("/api/v1/packages?" + c.query).c_str());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const Json list = Body(r);
        std::vector<std::string> found;
        for (const Json& p : list["packages"]) found.push_back(p["sha256"]);
        EXPECT_EQ(found, c.found);
    }
    for (const char* bad : {"unit=12x", "verdict=fine", "from=yesterday", "page=0"}) {
        auto r = client->Get((std::string("/api/v1/packages?") + bad).c_str());
        EXPECT_EQ(r->status, 400) << bad;
        EXPECT_NE(Body(r)["error"].get<std::string>().find(
                      std::string(bad).substr(std::string(bad).find('=') + 1)),
                  std::string::npos)
            << r->body;
    }
}

// Three visits of one unit arriving out of order: the history is in collection order and each
// visit's stored diff is to the one collected before it, as diff --json gives it.
TEST_F(DeskTest, UnitHistoryShowsEachVisitsChanges) {
    DeviceDescription device = ReliabilityDevice("", 30000);
    std::vector<std::string> visits;
    for (int visit = 0; visit < 3; ++visit) {
        device.clock[5] = static_cast<uint8_t>(0x10 + visit);  // the printer's minutes
        if (visit == 1) device.eeprom[3].data[100] ^= 0x5A;
        if (visit == 2) device.log.size = 45000;  // the printer logged on
        visits.push_back(CollectPackage(device, visit == 0 ? "fuser noise" : "fuser replaced"));
    }
    DeskProcess desk(Data());
    auto client = Client(desk, desk.AdminToken());
    for (int visit : {2, 0, 1}) {
        auto r = client->Put(("/api/v1/packages/" + Sha256Hex(visits[visit])).c_str(),
                             visits[visit], kOctets);
        ASSERT_EQ(r->status, 201);
    }
    Json history = Body(client->Get("/api/v1/units/1234/history"))["visits"];
    ASSERT_EQ(history.size(), 3u);
    auto changed = [](const Json& diff) {
        std::vector<std::string> names;
        for (const Json& f : diff["fields"]) {
            if (f["changed"]) names.push_back(f["name"]);
        }
        for (const Json& b : diff["eeprom"]) {
            if (b["changed"])
                names.push_back(b["tag"].get<std::string>() + " " +
                                std::to_string(b["bytes_changed"].get<int>()));
        }
        if (!diff["log"]["same"])
            names.push_back(diff["log"]["continues"] ? "log continues" : "log");
        return names;
    };
    for (int visit = 0; visit < 3; ++visit) {
        EXPECT_EQ(history[visit]["sha256"], Sha256Hex(visits[visit])) << visit;
    }
    EXPECT_TRUE(history[0]["diff"].is_null());
    EXPECT_EQ(history[1]["previous"], Sha256Hex(visits[0]));
    EXPECT_EQ(changed(history[1]["diff"]),
              (std::vector<std::string>{"clock", "comment", "B004 1"}));
    EXPECT_EQ(history[2]["previous"], Sha256Hex(visits[1]));
    EXPECT_EQ(changed(history[2]["diff"]), (std::vector<std::string>{"clock", "log continues"}));

    // Any two on request: the object diff --json prints for the stored files.
    Json served = Body(client->Get(
        ("/api/v1/diff?a=" + Sha256Hex(visits[0]) + "&b=" + Sha256Hex(visits[2])).c_str()));
    PackageDiff diff;
    std::string which;
    const std::string a = StorePath(Sha256Hex(visits[0])), b = StorePath(Sha256Hex(visits[2]));
    desk::StoredCopy storedA, storedB;
    ASSERT_TRUE(FetchStored(Data(), Sha256Hex(visits[0]), &storedA));
    ASSERT_TRUE(FetchStored(Data(), Sha256Hex(visits[2]), &storedB));
    ASSERT_TRUE(DiffPackages(storedA.Path(), storedB.Path(), &diff, &which));
    EXPECT_EQ(served, Json::parse(FormatDiffJson(diff, a, b)));

    // Reports and diffs kept in a layout of an older trawler-desk are answered in today's.
    const std::string unitPath = "/api/v1/units/1234/history";
    const std::string packagePath = "/api/v1/packages/" + Sha256Hex(visits[1]);
    const std::string before = client->Get(unitPath.c_str())->body;
    const std::string package = client->Get(packagePath.c_str())->body;
    ASSERT_TRUE(TestBackends::Get().Execute(
        Data(), "UPDATE packages SET report = '{\"format\":0}', diff = '{\"format\":0}'"));
    EXPECT_EQ(client->Get(unitPath.c_str())->body, before);
    EXPECT_EQ(client->Get(packagePath.c_str())->body, package);
}

// import walks files and folders as batch inspect does, through the same intake as PUT, and
// exits as batch inspect does.
TEST_F(DeskTest, ImportReportsEachPackageAndExitsLikeInspect) {
    const std::string one = CollectPackage(ReliabilityDevice("", 20000), "mailed");
    const std::string two = CollectPackage(ReliabilityDevice("", 25000), "mailed too");
    std::filesystem::create_directories(m_scratch.Path("mail/older"));
    WriteAll(m_scratch.Path("mail/No1234_a.zlg"), ToBytes(one));
    WriteAll(m_scratch.Path("mail/older/NO1234_B.ZLG"), ToBytes(two));
    WriteAll(m_scratch.Path("mail/notes.txt"), ToBytes("not a package"));
    WriteAll(m_scratch.Path("broken.zlg"), ToBytes(one.substr(0, 5000)));
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        int code;
        std::string count;
    };
    const Case cases[] = {
        {"a folder of valid packages",
         {m_scratch.Path("mail")},
         0,
         "2 packages: 2 added, 0 already catalogued, 0 damaged, 0 refused, 0 unreadable"},
        {"the same again",
         {m_scratch.Path("mail")},
         0,
         "2 packages: 0 added, 2 already catalogued, 0 damaged, 0 refused, 0 unreadable"},
        {"a damaged one",
         {m_scratch.Path("broken.zlg")},
         1,
         "1 package: 1 added, 0 already catalogued, 1 damaged, 0 refused, 0 unreadable"},
        {"a missing file",
         {m_scratch.Path("gone.zlg"), m_scratch.Path("mail")},
         2,
         "3 packages: 0 added, 2 already catalogued, 0 damaged, 0 refused, 1 unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"import", "--data", Data()};
        args.insert(args.end(), c.paths.begin(), c.paths.end());
        CommandResult r = RunDeskCommand(args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.count + "\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(StoredFiles(Data()).size(), 3u);  // no second copy of anything
    DeskProcess desk(Data());
    Json unit = Body(Client(desk, AddToken("viewer", "v"))->Get("/api/v1/units/1234/history"));
    EXPECT_EQ(unit["visits"].size(), 2u);
}

}  // namespace
}  // namespace trawler::testing
