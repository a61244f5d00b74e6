/*
 * Sends method calls and events between the host and app ends of an in-process messenger, and
 * checks the engine, broadcast and notifier types beside it. A typical channel test installs a
 * handler on one end, sends from the other, drains the event loop and only then looks at the
 * results, because neither requests nor replies are delivered inside the call that sends them.
 * Broadcast defers delivery in the same way, whereas Notifier runs its listeners inside the state
 * change, so its test needs no drain.
 */
#include "engine/broadcast.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/notifier.h"
#include "support/qv_test.h"

using qv::MethodResponse;
using qv::Value;

namespace {

// Both ends of one channel name. The messenger must be declared first: the channels are built from
// its two ends, and since members are destroyed in reverse order they also go away before it.
struct Ends {
  qv::Messenger messenger;
  qv::MethodChannel host{messenger.host(), "test/channel"};
  qv::MethodChannel app{messenger.app(), "test/channel"};
};

}  // namespace

// The handler answers three times through the same result object, and only the first answer,
// "ping!", may reach the caller.
TEST(MethodChannel, AnswersOnceAndLaterAnswersAreIgnored) {
  Ends e;
  e.host.setMethodCallHandler([](const qv::MethodCall& call, std::unique_ptr<qv::MethodResult> r) {
    r->success(Value(call.method + "!"));
    r->error("LATE", "ignored");
    r->success(Value("ignored too"));
  });
  // A vector rather than an optional, so that a second reply would show up as a size of 2 instead
  // of overwriting the first.
  std::vector<MethodResponse> got;
  e.app.invokeMethod("ping", {}, [&](MethodResponse r) { got.push_back(r); });
  qvtest::drainEvents();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok());
  EXPECT_EQ(got[0].value, Value("ping!"));
}

TEST(MethodChannel, AChannelThatOutlivesItsMessengerDoesNothing) {
  // The main program's process-wide services keep their channels until the process exits, after
  // the engine and its messenger are gone.
  auto messenger = std::make_unique<qv::Messenger>();
  // Both objects sit behind unique_ptr so that the test can destroy the messenger first, the
  // reverse of the order that Ends gives.
  auto channel = std::make_unique<qv::MethodChannel>(messenger->app(), "test/late");
  bool handled = false;
  channel->setMethodCallHandler([&](const qv::MethodCall&, std::unique_ptr<qv::MethodResult> r) {
    handled = true;
    r->success({});
  });
  // The opposite end under the same name. Its call is the one that would have reached the handler
  // above, so the test covers sending from both ends after the messenger is gone.
  qv::MethodChannel other(messenger->host(), "test/late");
  messenger.reset();
  bool answered = false;
  // The reply callback is not run even with an error, unlike a call whose result is dropped while
  // the messenger lives.
  channel->invokeMethod("late", {}, [&](MethodResponse) { answered = true; });
  other.invokeMethod("late", {}, [&](MethodResponse) { answered = true; });
  channel.reset();  // removes its handler from the end it was installed on
  qvtest::drainEvents();
  EXPECT_FALSE(answered);
  EXPECT_FALSE(handled);
}

// A handler may move the result out and return without answering. The call then stays open until
// the stored result is used, here with an error.
TEST(MethodChannel, ParkedResultIsAnsweredLater) {
  Ends e;
  std::unique_ptr<qv::MethodResult> parked;
  e.host.setMethodCallHandler(
      [&](const qv::MethodCall&, std::unique_ptr<qv::MethodResult> r) { parked = std::move(r); });
  std::vector<MethodResponse> got;
  e.app.invokeMethod("fade", Value(qv::ValueMap{{"durationMs", Value(int32_t{400})}}),
                     [&](MethodResponse r) { got.push_back(r); });
  qvtest::drainEvents();
  ASSERT_TRUE(parked);
  // The handler has run by now, but keeping the result alive counts as no answer, so the caller
  // has heard nothing.
  EXPECT_TRUE(got.empty());
  parked->error("NOT_SHOWING", "No window");
  // The reply goes through the event loop too, so it takes a second drain to arrive.
  qvtest::drainEvents();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error.code, "NOT_SHOWING");
  EXPECT_EQ(got[0].error.message, "No window");
}

TEST(MethodChannel, DroppedResultStillAnswersSoCallersNeverHang) {
  Ends e;
  // The unnamed result is destroyed when the handler returns, and that destruction is what sends
  // the UNANSWERED error to the caller.
  e.host.setMethodCallHandler([](const qv::MethodCall&, std::unique_ptr<qv::MethodResult>) {});
  std::optional<MethodResponse> got;
  e.app.invokeMethod("x", {}, [&](MethodResponse r) { got = r; });
  qvtest::drainEvents();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error.code, "UNANSWERED");
}

// Covers two things on one channel: a call made while the host has no handler, then the integer
// widths a handler sees in its arguments.
TEST(MethodChannel, NoHandlerMeansNotImplementedAndArgumentsArriveAsCopies) {
  Ends e;
  std::optional<MethodResponse> got;
  e.app.invokeMethod("unknown", {}, [&](MethodResponse r) { got = r; });
  qvtest::drainEvents();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, MethodResponse::Kind::NotImplemented);

  Value received;
  e.host.setMethodCallHandler([&](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) {
    received = c.arguments;
    r->success();
  });
  // The value 1 is sent once as int32 and once as int64, and both arrive as int32. 2^32 needs 33
  // bits, so it stays int64.
  e.app.invokeMethod(
      "args", Value(qv::ValueMap{{"a", Value(int32_t{1})}, {"b", Value(int64_t{1})}, {"c", Value(int64_t{1} << 32)}}));
  qvtest::drainEvents();
  // Integers cross as int32 when they fit, as int64 only otherwise.
  EXPECT_EQ(*received.find("a"), Value(int32_t{1}));
  EXPECT_EQ(*received.find("b"), Value(int32_t{1}));
  EXPECT_EQ(*received.find("c"), Value(int64_t{1} << 32));
}

// Sending only queues. Both requests are in the queue before the loop runs, and each reply is
// queued behind what is already waiting, so "handle b" comes before "reply a".
TEST(MethodChannel, DeliveryIsNeverReentrant) {
  Ends e;
  std::vector<std::string> order;
  e.host.setMethodCallHandler([&](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) {
    order.push_back("handle " + c.method);
    r->success();
  });
  e.app.invokeMethod("a", {}, [&](MethodResponse) { order.push_back("reply a"); });
  order.push_back("after send");
  e.app.invokeMethod("b", {}, [&](MethodResponse) { order.push_back("reply b"); });
  // Checked before the drain: had a handler run inside invokeMethod, "handle a" would already be
  // here.
  EXPECT_EQ(order, (std::vector<std::string>{"after send"}));
  qvtest::drainEvents();
  EXPECT_EQ(order, (std::vector<std::string>{"after send", "handle a", "handle b", "reply a", "reply b"}));
}

TEST(MethodChannel, CoroutineCallAwaitsTheAnswer) {
  Ends e;
  e.host.setMethodCallHandler([](const qv::MethodCall& c, std::unique_ptr<qv::MethodResult> r) {
    r->success(Value(int64_t{c.arguments.asInt32() * 2}));
  });
  // runTask drives the coroutine to its end and returns its response. The handler answers 21 * 2
  // as an int64, which arrives as int32 because 42 fits.
  auto r = qvtest::runTask(e.app.call("double", Value(int32_t{21})));
  EXPECT_EQ(r.value, Value(int32_t{42}));
}

// Listening on the app end makes the host's first callback receive a sink, which the host keeps in
// order to push events. The second callback handles the cancel and lets the sink go.
TEST(EventChannel, StreamsEventsToTheListenerInOrder) {
  qv::Messenger m;
  qv::EventChannel host(m.host(), "test/events");
  qv::EventChannel app(m.app(), "test/events");
  std::unique_ptr<qv::EventSink> sink;
  host.setStreamHandler({[&](const Value&, std::unique_ptr<qv::EventSink> s) -> std::optional<qv::MethodError> {
                           sink = std::move(s);
                           return std::nullopt;
                         },
                         [&](const Value&) -> std::optional<qv::MethodError> {
                           sink.reset();
                           return std::nullopt;
                         }});
  std::vector<Value> events;
  bool done = false;
  app.listen([&](const Value& v) { events.push_back(v); }, {}, [&]() { done = true; });
  qvtest::drainEvents();
  // The listen request is itself a message, so the sink exists only after the drain.
  ASSERT_TRUE(sink);
  sink->success(Value(int32_t{1}));
  sink->success(Value("two"));
  sink->endOfStream();
  // Ending the stream closes the sink for good: this event is dropped, and the listener is left
  // with 1 and "two".
  sink->success(Value("after end"));
  qvtest::drainEvents();
  EXPECT_EQ(events, (std::vector<Value>{Value(int32_t{1}), Value("two")}));
  EXPECT_TRUE(done);
}

TEST(Engine, RegistrarsAreOnePerNameInRegistrationOrder) {
  qv::Engine engine(qv::EngineRole::Main, {});
  auto& a = engine.registrarForPlugin("A");
  engine.registrarForPlugin("B");
  // Addresses are compared because a repeated name must give back the same registrar object, and
  // it must not add a second "A" to the list below.
  EXPECT_EQ(&engine.registrarForPlugin("A"), &a);
  EXPECT_EQ(engine.registeredPluginNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(qv::Engine::current(), &engine);
}

TEST(Broadcast, DeliversAfterTheCallReturnsInOrder) {
  qv::Broadcast<int> stream;
  std::vector<int> a, b;
  auto sa = stream.subscribe([&](const int& v) { a.push_back(v); });
  auto sb = stream.subscribe([&](const int& v) { b.push_back(v); });
  stream.add(1);
  stream.add(2);
  // Still empty after two adds, since subscribers run from the event loop and not inside add().
  EXPECT_TRUE(a.empty());
  qvtest::drainEvents();
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  EXPECT_EQ(b, (std::vector<int>{1, 2}));
  // Cancelled before 3 is added, so b keeps {1, 2} while a goes on to {1, 2, 3}.
  sb.cancel();
  stream.add(3);
  qvtest::drainEvents();
  EXPECT_EQ(a, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(b, (std::vector<int>{1, 2}));
}

namespace {
struct CounterState {
  int count = 0;
};
class Counter : public qv::Notifier<CounterState> {
 public:
  // Builds a whole new record from the current one instead of changing it in place, which is why
  // snapshots taken earlier keep their values.
  void increment() { setState(CounterState{state().count + 1}); }
};
}  // namespace

TEST(Notifier, PublishesReplacementRecordsUntilDisposed) {
  Counter c;
  std::vector<std::pair<int, int>> seen;
  auto sub = c.addListener([&](const CounterState& prev, const CounterState& next) {
    seen.push_back({prev.count, next.count});
  });
  // Holds the record with count 0 across both increments.
  auto before = c.snapshot();
  c.increment();
  c.increment();
  EXPECT_EQ(before->count, 0);  // earlier records never change
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
  c.dispose();
  // After dispose a state change has no effect, so the count stays at 2.
  c.increment();
  EXPECT_EQ(c.state().count, 2);
}
