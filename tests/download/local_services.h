#pragma once
// Servers and proxies for the downloader's tests: every one listens on 127.0.0.1 only, on a
// port of the system's choosing, and is stopped by its destructor.
#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace zelvor::test {

// A child process; killed and reaped when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, bool capture_stdout = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The first line of its standard output, waiting at most `seconds`; empty on time-out.
  std::string first_line(double seconds);
  void kill_now();  // SIGKILL
  void stop();      // SIGTERM, then SIGKILL if it lingers
  // The exit status after waiting at most `seconds`, or -1.
  int wait(double seconds);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

int free_loopback_port();
// Whether something accepts connections on 127.0.0.1:port within `seconds`.
bool wait_for_port(int port, double seconds);

class ModelServer {
 public:
  ModelServer();
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  void serve_file(const std::string& name, const std::string& bytes);
  void scenario(const nlohmann::json& scenario);  // {"steps": [...], "then": {...}}
  std::vector<nlohmann::json> requests() const;
  void clear_requests();

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  int scenario_id_ = 0;
};

class HttpProxy {
 public:
  HttpProxy();
  int port() const { return port_; }
  bool running() const { return running_; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  bool running_ = false;
};

class SocksProxy {
 public:
  SocksProxy();
  int port() const { return port_; }
  bool running() const { return running_; }
  std::string log() const;

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace zelvor::test
