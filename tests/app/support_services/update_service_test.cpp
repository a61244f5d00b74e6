// The update check: its rules (version comparison, reply reading, prompt interval) and the real
// exchange with a version endpoint on 127.0.0.1.
#include "app/core/services/update_service.h"

#include "app/core/constants/product_links.h"
#include "app/core/utils/platform_utils.h"
#include "engine/one_shot.h"
#include "support/sync/held_tcp_port.h"
#include "support_test_support.h"
#include "test_http_server.h"

using namespace quorvel;
using namespace qvtest;
using Json = nlohmann::ordered_json;

namespace {

// Tests the update check on two levels. The rules run on literal values: version comparison,
// reading the JSON reply and building addresses. The endpoint tests send real HTTP requests to a
// local server: the fixture stores its address in the preferences, `makeService` builds a service
// over them, and `check` runs one check to its end, after which the result, the recorded requests
// and the stored times are compared. Time moves in two ways: advance() drives the limits of a
// running check, setWallNowMs() the day of reuse and the prompt interval.
UpdateInfo offer(std::string current, std::string minimum = "0.0.0", bool required = false) {
  UpdateInfo info;
  info.current = std::move(current);
  info.minimum = std::move(minimum);
  info.required = required;
  return info;
}

// Parts compare as numbers and a missing part counts as zero, so 1.2 equals 1.2.0 and 1.10.0 is
// newer than 1.9.9. A number behind a dot in the pre-release still counts: 2.0.0-beta.1 reads as
// 2, 0, 0, 1 and is therefore newer than 2.0.0.
TEST(UpdateRules, VersionsCompareByNumbersAndIgnorePreReleaseAndBuildParts) {
  struct Case {
    const char* running;
    UpdateInfo info;
    bool available;
    bool required;
  };
  const Case cases[] = {
      {"1.2.0", offer("1.2"), false, false},
      {"1.9.9", offer("1.10.0"), true, false},
      {"1.2.3", offer("1.2.3-beta"), false, false},
      {"2.0.0", offer("2.0.0-beta.1"), true, false},
      {"1.2.3", offer("1.2.3+45"), false, false},
      // Declared required, but nothing newer: no update at all.
      {"1.0.0", offer("1.0.0", "0.0.0", true), false, false},
      // Below the minimum, but nothing newer offered.
      {"1.0.0", offer("1.0.0", "1.5.0"), false, false},
      {"1.0.0", offer("2.0.0", "1.5.0"), true, true},
      {"1.0.0", offer("1.1.0", "0.0.0", true), true, true},
      // A running version that did not read counts as 0.0.0.
      {"0.0.0", offer("0.0.1"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " offered " + c.info.current);
    const UpdateCheckResult r = UpdateService::evaluate(c.running, c.info);
    EXPECT_EQ(r.updateAvailable, c.available);
    // Required needs a newer version first, then either the flag or a running version below the
    // minimum: 1.0.0 offered 2.0.0 with minimum 1.5.0 is required, but offered only 1.0.0 it is
    // not.
    EXPECT_EQ(r.updateRequired, c.required);
    // The info is handed on only with an available update, so its presence and the flag have to
    // agree.
    EXPECT_EQ(r.updateInfo.has_value(), c.available);
    EXPECT_EQ(r.currentVersion, c.running);
    EXPECT_FALSE(r.error);
  }
  EXPECT_EQ(UpdateService::_parseVersion("2.0.0-beta.1"), (std::vector<int64_t>{2, 0, 0, 1}));
  EXPECT_EQ(UpdateService::_parseVersion("1.2.3+45"), (std::vector<int64_t>{1, 2, 3}));
  // A part without a readable number becomes 0 and keeps its place, so the 5 stays the second
  // part.
  EXPECT_EQ(UpdateService::_parseVersion("x.5"), (std::vector<int64_t>{0, 5}));
  // Numbers beyond 64 bits do not read and do not wrap.
  EXPECT_EQ(UpdateService::_parseVersion("99999999999999999999.1"), (std::vector<int64_t>{0, 1}));
}

TEST(UpdateRules, ReplyIsReadWithItsTypesAndThePromptIntervalClamped) {
  const Json full = Json::parse(R"({"current": "2.1.0", "minimum": "1.0.0", "required": true,
      "releaseNotes": "Faster", "downloadUrl": {"windows": "https://w", "macos": null, "linux": "https://l"},
      "promptIntervalHours": 12, "somethingElse": [1, 2]})");
  const UpdateInfo info = UpdateInfo::fromJson(full);
  EXPECT_EQ(info.current, "2.1.0");
  EXPECT_EQ(info.minimum, "1.0.0");
  EXPECT_TRUE(info.required);
  EXPECT_EQ(info.releaseNotes, "Faster");
  // The address is picked by platform, and this expectation is the Linux entry of the reply.
  EXPECT_EQ(info.downloadUrl, "https://l");
  EXPECT_EQ(info.promptIntervalHours, 12);
  // Nulls and missing keys give the defaults.
  EXPECT_EQ(UpdateInfo::fromJson(Json::parse(R"({"current": null, "downloadUrl": null})")), UpdateInfo{});

  struct Interval {
    const char* json;
    int hours;
  };
  // The range is 6 to 720 hours with 72 as the fallback. Numbers in strings are read with
  // surrounding blanks ignored, fractions are cut (7.9 gives 7), and values outside the range move
  // to the nearer end, even 1e300, which does not fit an int.
  for (const Interval& c : {Interval{"3", 6},
                            {"1000", 720},
                            {"\"12\"", 12},
                            {"7.9", 7},
                            {"\"abc\"", 72},
                            {"null", 72},
                            {"-5", 6},
                            {"1e300", 720},
                            {"\" 24 \"", 24}}) {
    SCOPED_TRACE(c.json);
    // The entry is pasted in as raw JSON, so a row with inner quotes sends a string and one
    // without sends a number or null.
    const Json reply = Json::parse(std::string(R"({"promptIntervalHours": )") + c.json + "}");
    EXPECT_EQ(UpdateInfo::fromJson(reply).promptIntervalHours, c.hours);
  }
  EXPECT_EQ(UpdateInfo::fromJson(Json::object()).promptIntervalHours, 72);

  // A present value of another type than the reply allows fails the check, naming the key.
  for (const char* bad :
       {R"({"required": "true"})", R"({"downloadUrl": "https://x"})", R"({"current": 2})", R"({"releaseNotes": ["a"]})",
        R"({"downloadUrl": {"windows": 5}})", R"({"downloadUrl": {"linux": true}})", R"({"promptIntervalHours": true})",
        R"([1, 2])", R"("text")"}) {
    SCOPED_TRACE(bad);
    // An entry for another platform is checked too: a number under "windows" fails although the
    // Linux address is the one used. Only the exception type is compared here; the message is
    // covered by the endpoint tests.
    EXPECT_THROW(UpdateInfo::fromJson(Json::parse(bad)), std::runtime_error);
  }
}

// Equal screens are listed one by one, not merged, since the text describes each display in order.
// For the addresses, the page name sets both the path and utm_medium: install for welcome, update
// for updated.
TEST(UpdateRules, ScreenResolutionsAndOnboardingAddresses) {
  EXPECT_EQ(UpdateService::formatScreenResolutions({QSize(1920, 1080), QSize(1920, 1080)}), "1920x1080;1920x1080");
  EXPECT_EQ(UpdateService::formatScreenResolutions({}), "");

  const QUrl welcome = buildOnboardingUri("welcome", std::string("abc"));
  EXPECT_EQ(welcome.scheme(), "https");
  EXPECT_EQ(welcome.path(), "/go/welcome/");
  EXPECT_EQ(welcome.query(), "utm_source=app&utm_medium=install&instance_id=abc");
  const QUrl updated = buildOnboardingUri("updated", std::string());
  EXPECT_EQ(updated.path(), "/go/updated/");
  EXPECT_EQ(updated.query(), "utm_source=app&utm_medium=update");
}

// ---- against a version endpoint on 127.0.0.1 ----

class UpdateEndpointTest : public SupportServiceTest {
 protected:
  // The base SetUp resets and initializes the preferences, so the server address can be stored
  // only after it.
  void SetUp() override {
    SupportServiceTest::SetUp();
    setBase(server.base());
  }

  // The facts are picked to need treatment before sending: the version carries a build part, the
  // locale an encoding suffix, and the system name has a space, a plus and an ampersand that must
  // survive the query.
  UpdateCheckEnvironment environment() {
    UpdateCheckEnvironment env;
    env.appVersion = "1.0.0+7";
    env.instanceId = [] { return std::string("abc-123"); };
    // The lambda only passes on the member coroutine's task, so the waiting code uses the fixture
    // and not the lambda's own captures.
    env.displays = [this]() -> QCoro::Task<std::vector<DisplayDescriptor>> { return answerDisplays(); };
    env.osVersion = [] { return std::string("TestOS 1+1 & more"); };
    env.localeName = [] { return std::string("de_DE.UTF-8"); };
    return env;
  }
  QCoro::Task<std::vector<DisplayDescriptor>> answerDisplays() {
    if (displaysAnswer) {
      // Copied before the wait; the copy resumes when the test completes the member.
      qv::OneShot<bool> wait = *displaysAnswer;
      co_await wait;
    }
    std::vector<DisplayDescriptor> list = displays;
    co_return list;
  }
  // A new service holds no earlier result, as after a restart, while the preferences carry over.
  // Tests use this to separate what is remembered in memory from what is stored.
  std::unique_ptr<EndpointUpdateService> makeService() {
    return std::make_unique<EndpointUpdateService>(prefs(), clock, environment());
  }
  // Runs a check to its end on the event loop (the virtual clock stands still).
  UpdateCheckResult check(EndpointUpdateService& service, bool force) {
    return runTask(service.checkForUpdates(force));
  }

  TestHttpServer server;
  std::vector<DisplayDescriptor> displays;
  std::optional<qv::OneShot<bool>> displaysAnswer;  // set: the display list waits for it
};

DisplayDescriptor display(double w, double h) {
  DisplayDescriptor d;
  d.bounds = {0, 0, w, h};
  return d;
}

TEST_F(UpdateEndpointTest, RequestCarriesTheInstallationFactsInOrder) {
  displays = {display(1920, 1080), display(1280.6, 720)};
  server.answerJson(200, R"({"current": "1.1.0", "releaseNotes": "New", "promptIntervalHours": 24})");
  auto service = makeService();
  const UpdateCheckResult r = check(*service, false);

  ASSERT_EQ(server.requestCount(), 1u);
  const TestHttpServer::Seen seen = server.seen()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/version");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // queryOf() decodes percent sequences only and leaves a plus as it is, so a space sent as a
  // plus, or a bare ampersand, would fail here. The expected values also show the build part and
  // the locale's encoding dropped, and 1280.6 cut to 1280.
  EXPECT_EQ(TestHttpServer::queryOf(seen.target), (Pairs{{"instance_id", "abc-123"},
                                                         {"app_version", "1.0.0"},
                                                         {"platform", kPlatformWord},
                                                         {"os_version", "TestOS 1+1 & more"},
                                                         {"language", "de_DE"},
                                                         {"screen_count", "2"},
                                                         {"screen_resolutions", "1920x1080;1280x720"}}));
  EXPECT_TRUE(r.updateAvailable);
  EXPECT_FALSE(r.updateRequired);
  EXPECT_EQ(r.currentVersion, "1.0.0");
  ASSERT_TRUE(r.updateInfo);
  EXPECT_EQ(r.updateInfo->releaseNotes, "New");
  EXPECT_FALSE(r.error);
  // The virtual clock does not move during the check, so the stored time can be compared exactly.
  EXPECT_EQ(prefs().getInt(prefkeys::kLastUpdateCheckTime), clock.wallNowMs());
}

TEST_F(UpdateEndpointTest, NoScreenKeysWithoutDisplaysOrWhenTheDisplayQueryTakesTooLong) {
  server.answerJson(200, R"({"current": "1.0.0"})");
  auto service = makeService();
  check(*service, true);  // an empty list

  displays = {display(1920, 1080)};
  displaysAnswer = qv::OneShot<bool>();
  // Started without waiting for its end, because the check is now held up by a display list that
  // only the test can complete.
  Started<UpdateCheckResult> slow = start(service->checkForUpdates(true));
  clock.advance(1999);
  // The one request counted is from the first check; the second has not been sent yet.
  EXPECT_EQ(server.requestCount(), 1u) << "the request waits up to 2 s for the display list";
  clock.advance(1);
  // The clock only ends the wait for the list. The exchange itself runs over a real socket and
  // needs the event loop to go on for a while.
  ASSERT_TRUE(waitFor([&] { return slow.done(); }));
  displaysAnswer->complete(true);  // the list arrives too late
  drainEvents();

  const std::vector<TestHttpServer::Seen> seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    for (const auto& [key, value] : TestHttpServer::queryOf(s.target)) {
      EXPECT_NE(key, "screen_count");
      EXPECT_NE(key, "screen_resolutions");
    }
    // Five of the seven keys remain: the screen keys are left out altogether instead of being sent
    // with a zero or an empty value.
    EXPECT_EQ(TestHttpServer::queryOf(s.target).size(), 5u);
  }
  EXPECT_FALSE(slow.get().error);
}

TEST_F(UpdateEndpointTest, BadRepliesBecomeErrorResultsAndStoreNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* contentType;
    std::string errorContains;
    UpdateCheckFailure failure;  // what the operator is told from
  };
  // The error text must contain the given fragment, while `failure` is the category. In the 500
  // row the body is a valid offer of 9.0.0, which must be ignored because the status already
  // decides.
  const Case cases[] = {
      {"malformed", 200, "{not json", "application/json", "parse", UpdateCheckFailure::badAnswer},
      {"wrong type", 200, R"({"current": "2.0.0", "required": "yes"})", "application/json", "required",
       UpdateCheckFailure::badAnswer},
      {"not an object", 200, R"(["2.0.0"])", "application/json", "object", UpdateCheckFailure::badAnswer},
      {"empty", 200, "", "application/json", "parse", UpdateCheckFailure::badAnswer},
      {"unknown charset", 200, "{}", "application/json; charset=x-quorvel", "charset", UpdateCheckFailure::badAnswer},
      {"server error", 500, R"({"current": "9.0.0"})", "application/json", "HTTP 500",
       UpdateCheckFailure::serverStatus},
      {"not found", 404, "", "text/plain", "HTTP 404", UpdateCheckFailure::serverStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so a time found afterwards could only have been written by the failed
    // check.
    prefs().remove(prefkeys::kLastUpdateCheckTime);
    // The row is captured by value because the handler is called on the server's threads and stays
    // set beyond this pass of the loop.
    server.answer([c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.contentType);
    });
    auto service = makeService();
    const UpdateCheckResult r = check(*service, false);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->find(c.errorContains), std::string::npos) << *r.error;
    EXPECT_EQ(r.failure, c.failure);
    // The status is reported only when it is the reason for the failure; a malformed reply sent
    // with 200 leaves it at 0.
    EXPECT_EQ(r.httpStatus, c.failure == UpdateCheckFailure::serverStatus ? c.status : 0);
    EXPECT_FALSE(r.updateAvailable);
    EXPECT_FALSE(r.updateInfo);
    EXPECT_EQ(r.currentVersion, "1.0.0");
    EXPECT_FALSE(prefs().containsKey(prefkeys::kLastUpdateCheckTime));
    EXPECT_FALSE(service->shouldAutoPrompt());
  }
}

TEST_F(UpdateEndpointTest, ReplyDecodedByItsDeclaredCharset) {
  // "Café" in ISO-8859-1; the reply says so.
  server.answer([](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string("{\"current\": \"2.0.0\", \"releaseNotes\": \"Caf\xE9\"}"),
                    "application/json; charset=ISO-8859-1");
  });
  auto service = makeService();
  const UpdateCheckResult r = check(*service, false);
  ASSERT_TRUE(r.updateInfo) << r.error.value_or("");
  // E9 is one character in ISO-8859-1 and becomes the two bytes C3 A9 in UTF-8. Without the
  // declared charset the lone E9 would not be valid UTF-8.
  EXPECT_EQ(r.updateInfo->releaseNotes, "Caf\xC3\xA9");
}

TEST_F(UpdateEndpointTest, AReplySlowerThanTheLimitTimesOut) {
  server.answerJson(200, R"({"current": "2.0.0"})");
  server.hold();
  auto service = makeService();
  Started<UpdateCheckResult> pending = start(service->checkForUpdates(false));
  // The clock may move only once the request is at the server; moved earlier, the time might pass
  // before the limit has begun to count.
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  clock.advance(9'999);
  drainEvents();
  EXPECT_FALSE(pending.done());
  // This last millisecond completes the 10 seconds, so the limit is pinned from both sides.
  clock.advance(1);
  ASSERT_TRUE(waitFor([&] { return pending.done(); }));
  ASSERT_TRUE(pending.get().error);
  EXPECT_NE(pending.get().error->find("Request timed out"), std::string::npos);
  EXPECT_EQ(pending.get().failure, UpdateCheckFailure::timedOut);
  EXPECT_FALSE(prefs().containsKey(prefkeys::kLastUpdateCheckTime));
  // The handler is still waiting on a server thread, and this lets it finish.
  server.release();
}

TEST_F(UpdateEndpointTest, FirstCheckOfARunAsksThenADayOfReuse) {
  // A check stored by an earlier run minutes ago does not stop this run's first check.
  prefs().setInt(prefkeys::kLastUpdateCheckTime, clock.wallNowMs() - 60'000);
  server.answerJson(200, R"({"current": "1.5.0"})");
  auto service = makeService();
  const UpdateCheckResult first = check(*service, false);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(first.updateAvailable);

  clock.setWallNowMs(clock.wallNowMs() + 23 * 3'600'000LL);
  // The result held in memory is returned whole, and the request count shows that nothing was
  // sent.
  EXPECT_EQ(check(*service, false), first);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(log.countConsoleStartingWith("Quorvel: Using cached update check result"), 1);

  // A forced check asks; when it fails, the failure is what the day's unforced checks answer.
  server.answerJson(500, "{}");
  const UpdateCheckResult failed = check(*service, true);
  EXPECT_EQ(server.requestCount(), 2u);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(check(*service, false), failed);
  EXPECT_EQ(server.requestCount(), 2u);

  // A day after the last success the unforced check asks again.
  server.answerJson(200, R"({"current": "1.0.0"})");
  // With the 23 hours above this makes exactly 24 since the successful check. The failure in
  // between did not restart the day; otherwise the held error would still be returned.
  clock.setWallNowMs(clock.wallNowMs() + 3'600'000LL);
  const UpdateCheckResult later = check(*service, false);
  EXPECT_EQ(server.requestCount(), 3u);
  EXPECT_FALSE(later.updateAvailable);
  EXPECT_FALSE(later.error);
}

TEST_F(UpdateEndpointTest, WithoutAConfiguredAddressTheCheckFailsAsNotConfigured) {
  for (const char* base : {"", "ftp://127.0.0.1/x", "not an address"}) {
    SCOPED_TRACE(base);
    // An empty entry means that the key is removed, which differs from storing a text that is no
    // usable address.
    if (*base) {
      setBase(base);
    } else {
      prefs().remove(prefkeys::kSupportEndpointBase);
    }
    auto service = makeService();
    const UpdateCheckResult r = check(*service, false);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->find("not configured"), std::string::npos) << *r.error;
    EXPECT_EQ(r.failure, UpdateCheckFailure::notConfigured);
    EXPECT_FALSE(r.updateAvailable);
  }
  // None of the addresses led to a request, and the fixture's server saw nothing either.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(UpdateEndpointTest, AServiceNobodyAnswersAtIsUnreachable) {
  int port = 0;
  {
    // Taking a port and giving it up at the end of the block yields a number where nothing
    // listens, so the connection is refused instead of running into the time limit.
    synctest::HeldTcpPort held;  // a port that was free a moment ago, and is again
    port = held.port();
  }
  ASSERT_NE(port, 0);
  setBase(QString("http://127.0.0.1:%1/api").arg(port));
  auto service = makeService();
  const UpdateCheckResult r = check(*service, false);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.failure, UpdateCheckFailure::unreachable) << *r.error;
}

TEST_F(UpdateEndpointTest, PromptsFollowTheIntervalAndAlwaysForARequiredUpdate) {
  server.answerJson(200, R"({"current": "1.1.0", "promptIntervalHours": 6})");
  auto service = makeService();
  EXPECT_FALSE(service->shouldAutoPrompt()) << "nothing held yet";
  check(*service, false);
  EXPECT_TRUE(service->shouldAutoPrompt()) << "never shown";
  service->markPromptShown();
  EXPECT_EQ(prefs().getInt(prefkeys::kLastUpdatePromptShownTime), clock.wallNowMs());
  EXPECT_FALSE(service->shouldAutoPrompt());
  // One millisecond short of the 6 hours still holds the prompt back; the next step lands on the
  // limit itself, which already counts as due.
  clock.setWallNowMs(clock.wallNowMs() + 6 * 3'600'000LL - 1);
  EXPECT_FALSE(service->shouldAutoPrompt());
  clock.setWallNowMs(clock.wallNowMs() + 1);
  EXPECT_TRUE(service->shouldAutoPrompt());
  // A prompt time in the future holds the prompt back.
  prefs().setInt(prefkeys::kLastUpdatePromptShownTime, clock.wallNowMs() + 3'600'000);
  EXPECT_FALSE(service->shouldAutoPrompt());

  server.answerJson(200, R"({"current": "1.1.0", "required": true})");
  // Forced, because only about six hours have passed and an unforced check would return the held
  // result without seeing the new reply.
  check(*service, true);
  service->markPromptShown();
  // The prompt was marked as shown just now and the reply names no interval, so the default of 72
  // hours would apply if the update were optional.
  EXPECT_TRUE(service->shouldAutoPrompt()) << "a required update prompts at every opportunity";

  server.answerJson(200, R"({"current": "1.0.0"})");
  check(*service, true);
  // The newer result replaces the required one, so the demand to prompt ends with it.
  EXPECT_FALSE(service->shouldAutoPrompt()) << "up to date";
}

}  // namespace
