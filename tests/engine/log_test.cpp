/*
 * Checks where log lines go and what they look like when they get there. Program and native lines
 * are routed by the process-wide sink to the writer plugged in for each, console lines bypass
 * both, and lines without a writer fall back to the console. The remaining tests cover the
 * escaping of unprintable text and a recording sink that replaces the current one for as long as
 * it lives. The sink is shared by the whole process, so each test that swaps something in has to
 * put the old one back.
 */
#include "engine/log.h"
#include "engine/log_line.h"

#include "support/qv_test.h"
#include "support/recording_log_sink.h"

namespace {

// Keeps each line as one string of level, category, message and data, so a test can compare
// everything at once. A line without data ends in "{}".
class Writer : public qv::LogWriter {
 public:
  void write(qv::LogLevel level, const std::string& category, const std::string& message,
             const qv::LogData& data) override {
    lines.push_back(std::string(qv::logLevelName(level)) + " " + category + " " + message + " " + data.toText());
  }
  bool verboseEnabled() const override { return verbose; }
  std::vector<std::string> lines;
  bool verbose = false;
};

// Plugs the writers in for one test and unplugs them after.
class ProcessLogSinkTest : public ::testing::Test {
 protected:
  // The earlier writers are read before they are replaced, otherwise TearDown would have nothing
  // to restore.
  void SetUp() override {
    before_[0] = sink.writer(qv::LogFile::program);
    before_[1] = sink.writer(qv::LogFile::native);
    sink.setWriter(qv::LogFile::program, &program);
    sink.setWriter(qv::LogFile::native, &native);
  }
  // The sink holds plain pointers to the fixture's own writers, so they must be unplugged before
  // the fixture is destroyed.
  void TearDown() override {
    sink.setWriter(qv::LogFile::program, before_[0]);
    sink.setWriter(qv::LogFile::native, before_[1]);
  }
  qv::ProcessLogSink& sink = qv::ProcessLogSink::instance();
  Writer program;
  Writer native;

 private:
  qv::LogWriter* before_[2] = {nullptr, nullptr};
};

}  // namespace

// Logs two program lines, one native line and one console line, then compares the writers' full
// contents, so a line sent to the wrong writer would fail the test.
TEST_F(ProcessLogSinkTest, EachLineReachesTheWriterOfItsFileAndConsoleLinesNeither) {
  qvtest::ConsoleCapture console;
  qv::Log::info("SYNC", "Server started", {{"port", qv::Value(7000)}, {"name", qv::Value("Stage")}});
  qv::Log::error("LIVE", QString("Go Live failed"));
  qv::Log::native(qv::LogLevel::warning, "DECODER", "stalled");
  qv::Log::console("Quorvel: only on the console");
  EXPECT_EQ(program.lines, (std::vector<std::string>{"INFO SYNC Server started {port: 7000, name: Stage}",
                                                     "ERROR LIVE Go Live failed {}"}));
  EXPECT_EQ(native.lines, (std::vector<std::string>{"WARNING DECODER stalled {}"}));
  EXPECT_TRUE(console.contains("Quorvel: only on the console"));
}

TEST_F(ProcessLogSinkTest, VerboseFollowsTheProgramLogAndUnpluggedLogsFallBackToTheConsole) {
  EXPECT_FALSE(qv::Log::verboseEnabled());
  program.verbose = true;
  EXPECT_TRUE(qv::Log::verboseEnabled());

  // A null pointer unplugs a writer. program.verbose is still true at this point, but it no longer
  // counts.
  sink.setWriter(qv::LogFile::program, nullptr);
  sink.setWriter(qv::LogFile::native, nullptr);
  qvtest::ConsoleCapture console;
  qv::Log::warning("MIDI", "no sequencer");
  // Ordinary lines move to the console when there is no program writer, but verbose ones are
  // dropped, since verbose logging is then off.
  qv::Log::verbose("SYNC", "dropped without a log file");
  qv::Log::native(qv::LogLevel::error, "VIDEO", "no device");
  EXPECT_FALSE(qv::Log::verboseEnabled());
  EXPECT_TRUE(console.contains("[MIDI] no sequencer"));
  EXPECT_FALSE(console.contains("dropped without a log file"));
  EXPECT_TRUE(console.contains("ERROR [ VIDEO ] no device"));
  // Every line in this test was logged after the unplugging, so nothing may have reached the old
  // writer.
  EXPECT_TRUE(program.lines.empty());
}

// What a log line may carry from the network, and what each becomes in a log file.
TEST(LogLineSafe, EscapesControlCharactersAndKeepsEveryLetter) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ASCII", "Served manifest {client: 10.0.0.2}", "Served manifest {client: 10.0.0.2}"},
      {"a NUL inside a server name", "Stage\0{name: forged}"s, "Stage\\x00{name: forged}"},
      {"a line feed that would forge a record", "a\n2026-01-01 INFO  [SYNC] forged",
       "a\\n2026-01-01 INFO  [SYNC] forged"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"escape sequence and bell", "\x1b[31mred\x07", "\\x1b[31mred\\x07"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 control (CSI, NEL) in UTF-8",
       "a\xc2\x9b"
       "1mb\xc2\x85",
       "a\\u009b1mb\\u0085"},
      {"letters of other scripts", "Bühne – Сцена 舞台 مسرح 🎭", "Bühne – Сцена 舞台 مسرح 🎭"},
      {"a no-break space (U+00A0) is text",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"bytes that are not UTF-8", "caf\xe9 \xff", "caf\\xe9 \\xff"},
      {"a truncated sequence at the end", "abc\xe2\x82", "abc\\xe2\\x82"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a backslash stays one", "C:\\shows", "C:\\shows"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    // Adds the case's description to a failure message, as the escaped strings are hard to tell
    // apart.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(qv::logLineSafe(c.in), c.out);
  }
}

// Recording sinks nest: the inner one takes over from the outer, and when its scope ends the outer
// receives lines again.
TEST(RecordingLogSink, RecordsWhileItLivesAndRestoresTheSinkBefore) {
  qv::LogSink* before = &qv::LogSink::instance();
  {
    qvtest::RecordingLogSink outer;
    {
      qvtest::RecordingLogSink inner;
      qv::Log::info("A", "to inner");
      EXPECT_EQ(inner.count("to inner"), 1);
    }
    qv::Log::warning("B", "to outer", {{"k", qv::Value(true)}});
    qv::Log::console("console line");
    ASSERT_TRUE(outer.last("to outer").has_value());
    EXPECT_EQ(outer.last("to outer")->level, qv::LogLevel::warning);
    EXPECT_EQ(outer.last("to outer")->data.toText(), "{k: true}");
    // The outer sink was alive when this line was logged but was not the current one, so it must
    // not have recorded it.
    EXPECT_EQ(outer.count("to inner"), 0);
    EXPECT_EQ(outer.countConsoleStartingWith("console"), 1);
  }
  // Compares addresses: the very same sink object must be current again, not merely one like it.
  EXPECT_EQ(&qv::LogSink::instance(), before);
}
