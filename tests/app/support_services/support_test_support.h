// What the support services' tests share: a fresh settings store per test on the virtual clock,
// and starting a task eagerly so the test can move time while it waits.
#pragma once

#include <memory>
#include <optional>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/support_endpoint.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

namespace qvtest {

// A task that runs on by itself; `value` is set once it has completed.
template <typename T>
struct Started {
  std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
  bool done() const { return value->has_value(); }
  const T& get() const { return **value; }
};

template <typename T>
Started<T> start(QCoro::Task<T>&& task) {
  Started<T> s;
  auto run = [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
    *out = co_await std::move(t);
  };
  // QCoro tasks start at once and keep running when their handle is dropped.
  [[maybe_unused]] auto handle = run(std::move(task), s.value);
  return s;
}

class SupportServiceTest : public UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    quorvel::PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }
  void TearDown() override {
    quorvel::PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  quorvel::PreferencesService& prefs() { return quorvel::PreferencesService::instance(); }
  void setBase(const QString& base) { prefs().setString(quorvel::prefkeys::kSupportEndpointBase, base.toStdString()); }

  RecordingLogSink log;
};

}  // namespace qvtest
