// Test setup made with the system's own calls, declared alike for both test programs so the tests
// using it compile for Windows too: FIFOs and a child left running exist on POSIX systems only
// (tests needing them skip on Windows before they get here), and a raw loopback server speaks
// through each system's sockets.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace brisol::testing {

// Sets the file's modification time to the instant, to the system's finest step (the Windows C++
// library would keep whole seconds only); false when it cannot.
bool set_modified_time(const std::filesystem::path& path,
                       std::chrono::system_clock::time_point when);

// Makes a FIFO at the path; false where it cannot (always on Windows).
bool make_fifo(const std::filesystem::path& path);

// Opens the file for reading without close-on-exec, as a careless library might; -1 on failure
// (always on Windows). Closed with close_descriptor.
int open_inheritable(const std::filesystem::path& path);
void close_descriptor(int fd);

// A `sleep 30` started beside the test and killed (and waited for) when destroyed; none is
// started on Windows.
class SleepingChild {
 public:
  SleepingChild();
  ~SleepingChild();
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  long long pid_ = -1;
};

// Accepts one connection on 127.0.0.1, keeps the request's bytes as sent and answers 200 with a
// JSON body: the header order on the wire is visible here (a parsing server sorts headers).
class RawCapture {
 public:
  RawCapture();
  ~RawCapture();
  RawCapture(const RawCapture&) = delete;
  RawCapture& operator=(const RawCapture&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request head, once the exchange is over.
  std::string head();

 private:
  void serve(long long conn);
  long long socket_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string raw_;
};

}  // namespace brisol::testing
