/*
 * Turns values into log text and routes each line to the process's sink. A call on Log asks
 * LogSink for the installed sink; the process sink then hands the line to the writer plugged in
 * for that log file, or prints it to the debug output when there is none. The sink and writer
 * pointers are shared atomics, stored with release and loaded with acquire, so a thread that sees
 * a pointer also sees the finished object behind it. Neither is owned here.
 */
#include "engine/log.h"

#include <QtCore/QDebug>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

namespace qv {

// ---------------------------------------------------------------------------------------------
// Text forms

std::string logDoubleText(double d) {
  // NaN and the infinities leave first, because the steps below expect digits to work on.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Plain form stays below 22 integer digits and starts no lower than the sixth decimal place, so
  // the shortest text fits with room to spare and the result's error code needs no check.
  char buf[64];
  const double mag = std::fabs(d);
  // Plain decimal for ordinary magnitudes, exponent form for the extremes; the shortest text
  // that reads back as the same number either way.
  const bool plain = mag == 0.0 || (mag >= 1e-6 && mag < 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, d, plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buf, res.ptr);
  if (plain) {
    // Whole numbers come out bare, so 3 becomes "3.0" and can't be mistaken for an integer in the
    // log.
    if (s.find('.') == std::string::npos) s += ".0";
  } else {
    // "2.5e-08" → "2.5e-8", "1e+21" → "1.0e+21"
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    if (mant.find('.') == std::string::npos) mant += ".0";
    // Skips the "e" and its sign; to_chars always writes a sign here, and the sign is put back
    // below from s[e + 1].
    std::string exp = s.substr(e + 2);
    // Strips the zero padding of the exponent: "08" becomes "8", "21" stays. The min leaves at
    // least one digit even if all were zeros.
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    s = mant + "e" + s[e + 1] + exp;
  }
  return s;
}

// Lists and maps recurse, so nested values print in full. Strings go in raw, without quotes or
// escapes: the text "null" looks the same as the empty value, and line breaks stay in the result.
std::string logValueText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.asBool() ? "true" : "false";
    case Value::Kind::Int32: return std::to_string(v.asInt32());
    case Value::Kind::Int64: return std::to_string(v.asInt64());
    case Value::Kind::Double: return logDoubleText(v.asDouble());
    case Value::Kind::String: return v.asString();
    case Value::Kind::Bytes: {
      std::string out = "[";
      bool first = true;
      for (auto b : v.asBytes()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      return out + "]";
    }
    case Value::Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v.asList()) {
        if (!first) out += ", ";
        first = false;
        out += logValueText(e);
      }
      return out + "]";
    }
    case Value::Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.asMap()) {
        if (!first) out += ", ";
        first = false;
        out += k + ": " + logValueText(e);
      }
      return out + "}";
    }
  }
  // Reached only by a kind that has no case above; such a value prints as nothing.
  return {};
}

// Goes through add, so a repeated key keeps its first place and takes its last value: a=1, b=2,
// a=3 prints as "{a: 3, b: 2}".
LogData::LogData(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) add(e.first, e.second);
}

LogData::LogData(const ValueMap& map) {
  // Map keys are already unique, so the duplicate search in add isn't needed.
  for (const auto& [k, v] : map) entries_.emplace_back(k, v);
}

LogData& LogData::add(const std::string& key, Value value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return *this;
    }
  }
  entries_.emplace_back(key, std::move(value));
  return *this;
}

// The pointer leads into the entry vector and holds only until the next add, which may move the
// entries. Null means the key is absent.
const Value* LogData::find(const std::string& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

std::string LogData::toText() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : entries_) {
    if (!first) out += ", ";
    first = false;
    out += k + ": " + logValueText(v);
  }
  return out + "}";
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::verbose: return "DEBUG";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

// ---------------------------------------------------------------------------------------------
// Sinks

namespace {
std::atomic<LogSink*> g_sink{nullptr};
// Indexed by the numeric value of LogFile, program 0 and native 1; another enumerator needs
// another slot.
std::atomic<LogWriter*> g_writers[2] = {nullptr, nullptr};

void debugOutput(const std::string& line) { qDebug().noquote() << QString::fromStdString(line); }

// The native log's level words as its files write them (five wide).
const char* nativeLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
    // Verbose and debug land here too, so a native debug line is shown as INFO.
    default: return "INFO ";
  }
}
}  // namespace

LogSink& LogSink::instance() {
  LogSink* s = g_sink.load(std::memory_order_acquire);
  return s ? *s : ProcessLogSink::instance();
}

// The caller keeps ownership and must keep the sink alive for as long as a thread may still be
// logging through it.
void LogSink::setInstance(LogSink* sink) { g_sink.store(sink, std::memory_order_release); }

ProcessLogSink& ProcessLogSink::instance() {
  static auto* sink = new ProcessLogSink();  // lives until the process ends (threads may log late)
  return *sink;
}

void ProcessLogSink::setWriter(LogFile file, LogWriter* writer) {
  g_writers[static_cast<int>(file)].store(writer, std::memory_order_release);
}

void ProcessLogSink::write(LogFile file, LogLevel level, const std::string& category, const std::string& message,
                           const LogData& data) {
  try {
    // The pointer is loaded once, so a writer unplugged by another thread between the test and the
    // call can't turn into null here. Verbose lines are passed on as well; keeping or dropping
    // them is up to the writer. On the debug output below, the data is left out.
    if (LogWriter* w = g_writers[static_cast<int>(file)].load(std::memory_order_acquire)) {
      w->write(level, category, message, data);
      return;
    }
    if (level == LogLevel::verbose) return;
    if (file == LogFile::native)
      qDebug().noquote() << nativeLevelName(level) << "[" << QString::fromStdString(category) << "]"
                         << QString::fromStdString(message);
    else
      debugOutput("[" + category + "] " + message);
  } catch (...) {
    // Logging never raises to its caller.
  }
}

void ProcessLogSink::console(const std::string& line) { debugOutput(line); }

LogWriter* ProcessLogSink::writer(LogFile file) const {
  return g_writers[static_cast<int>(file)].load(std::memory_order_acquire);
}

bool ProcessLogSink::verboseEnabled() const {
  // Only the program log's writer is asked; with none plugged in the answer is false, matching the
  // dropped verbose lines in write.
  LogWriter* w = g_writers[static_cast<int>(LogFile::program)].load(std::memory_order_acquire);
  return w && w->verboseEnabled();
}

// ---------------------------------------------------------------------------------------------
// Calls

void Log::verbose(const LogText& c, const LogText& m, const LogData& d) {
  LogSink::instance().write(LogFile::program, LogLevel::verbose, c.text, m.text, d);
}
void Log::debug(const LogText& c, const LogText& m, const LogData& d) {
  LogSink::instance().write(LogFile::program, LogLevel::debug, c.text, m.text, d);
}
void Log::info(const LogText& c, const LogText& m, const LogData& d) {
  LogSink::instance().write(LogFile::program, LogLevel::info, c.text, m.text, d);
}
void Log::warning(const LogText& c, const LogText& m, const LogData& d) {
  LogSink::instance().write(LogFile::program, LogLevel::warning, c.text, m.text, d);
}
void Log::error(const LogText& c, const LogText& m, const LogData& d) {
  LogSink::instance().write(LogFile::program, LogLevel::error, c.text, m.text, d);
}
bool Log::verboseEnabled() { return LogSink::instance().verboseEnabled(); }
void Log::console(const LogText& line) { LogSink::instance().console(line.text); }
void Log::native(LogLevel level, const LogText& c, const LogText& m) {
  LogSink::instance().write(LogFile::native, level, c.text, m.text, {});
}

}  // namespace qv
