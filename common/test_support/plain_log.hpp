#pragma once
// Captures every event, at every level, as its plain log line (spans and their fields
// included), for the life of the object: for tests that look for a text anywhere in the log.
//
//   test_support::PlainLogCapture log;
//   run();
//   EXPECT_EQ(log.text().find("SECRET"), std::string::npos);

#include <memory>
#include <mutex>
#include <string>

#include "base/log.hpp"

namespace test_support {

class PlainLogCapture {
 public:
  PlainLogCapture()
      : sink_(std::make_shared<Sink>()),
        id_(base::log::add_sink(sink_, std::make_shared<base::log::LevelFilter>(base::log::Level::Trace))) {}
  ~PlainLogCapture() { base::log::remove_sink(id_); }
  PlainLogCapture(const PlainLogCapture&) = delete;
  PlainLogCapture& operator=(const PlainLogCapture&) = delete;

  std::string text() const { return sink_->text(); }

 private:
  class Sink final : public base::log::Sink {
   public:
    void write(const base::log::Event& e) override {
      std::lock_guard lock(mutex_);
      text_ += base::log::format_plain(e);
    }
    std::string text() const {
      std::lock_guard lock(mutex_);
      return text_;
    }

   private:
    mutable std::mutex mutex_;
    std::string text_;
  };

  std::shared_ptr<Sink> sink_;
  base::log::SinkId id_;
};

}  // namespace test_support
