/*
 * Runs the real processes that the downloader's tests talk to, and the files those processes read
 * and write. Child owns one spawned process and the read end of its standard output; the model
 * server and both proxies each hold a Child and a temporary directory. The model server picks its
 * own port and prints it as its first line, while the proxies are given a port from
 * free_loopback_port and then polled until they accept. Later control of the model server goes
 * through files alone: served files and the scenario on the way in, a request log on the way out.
 * Every wait has a deadline on the steady clock, so a hung process costs a test seconds and not
 * the whole run.
 */
#include "local_services.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelvor::test {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::steady_clock::time_point deadline(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

}  // namespace

// The file actions run in the child in the order they were added: the pipe's write end becomes
// descriptor 1 before both pipe ends are closed. Standard input is /dev/null, so a child that
// reads it sees end of file at once. The name is looked up on PATH, and argv must hold at least
// that name.
Child::Child(const std::vector<std::string>& argv, bool capture_stdout) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (capture_stdout) {
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn call; the null added next ends the
  // list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or first_line would never see end of file after
  // the child exits.
  if (capture_stdout) {
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start " + argv[0]);
  }
}

Child::~Child() {
  stop();
  if (out_ >= 0) ::close(out_);
}

// Reads one byte at a time, so nothing after the newline is taken from the pipe. Each poll waits
// at most 100 ms, so the deadline is checked often. End of file before a newline also gives an
// empty string, even when part of a line had arrived.
std::string Child::first_line(double seconds) {
  std::string line;
  auto end = deadline(seconds);
  while (Clock::now() < end) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(out_, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

void Child::kill_now() {
  // Once a process is reaped the system may give its number to another, so no signal is sent after
  // that.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  wait(5);
}

void Child::stop() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  if (wait(3) < 0) kill_now();
}

// Polls without blocking every 20 ms. The status is kept when the child is reaped, so later calls
// return it at once, whatever the time allowed.
int Child::wait(double seconds) {
  if (reaped_) return status_;
  auto end = deadline(seconds);
  while (Clock::now() < end) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A death by signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Binding to port 0 makes the system choose a port, and getsockname reads it back. The socket is
// closed before returning so that the proxy can bind the port itself.
int free_loopback_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    throw std::runtime_error("no free port");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

bool wait_for_port(int port, double seconds) {
  auto end = deadline(seconds);
  while (Clock::now() < end) {
    // Each try gets a new socket, since one whose connect failed cannot be relied on for another.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ModelServer::ModelServer() {
  std::filesystem::create_directories(dir_ / "root");
  // The scenario and the empty log are written before the server starts, as both paths are on its
  // command line.
  scenario({{"steps", nlohmann::json::array()}, {"then", {{"kind", "serve"}}}});
  write_file(dir_ / "log.jsonl", "");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"python3", ZELVOR_SOURCE_DIR "/tests/download/model_server.py",
                               "--root", (dir_ / "root").string(), "--scenario",
                               (dir_ / "scenario.json").string(), "--log",
                               (dir_ / "log.jsonl").string()},
      true);
  std::string line = child_->first_line(20);
  if (line.empty()) throw std::runtime_error("the model server did not start");
  port_ = std::stoi(line);
}

void ModelServer::serve_file(const std::string& name, const std::string& bytes) {
  write_file(dir_ / "root" / name, bytes);
}

void ModelServer::scenario(const nlohmann::json& s) {
  nlohmann::json with_id = s;
  // The id rises by one with each call, starting at 1, and replaces any "id" the caller gave.
  with_id["id"] = ++scenario_id_;
  // Written whole and renamed, so the server never reads half a file.
  write_file(dir_ / "scenario.tmp", with_id.dump());
  std::filesystem::rename(dir_ / "scenario.tmp", dir_ / "scenario.json");
}

void ModelServer::clear_requests() { write_file(dir_ / "log.jsonl", ""); }

// Each line that isn't empty is one JSON object; a malformed one makes parse throw.
std::vector<nlohmann::json> ModelServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(dir_ / "log.jsonl"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

HttpProxy::HttpProxy() {
  port_ = free_loopback_port();
  write_file(dir_ / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                          "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                          "LogLevel Error\nMaxClients 10\n");
  // The -d flag keeps tinyproxy in the foreground, so the process that Child stops is the proxy
  // itself.
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()});
  // A proxy that never accepts does not throw here; callers ask running().
  running_ = wait_for_port(port_, 20);
}

SocksProxy::SocksProxy() {
  port_ = free_loopback_port();
  // Rules are matched in order: loopback clients may reach loopback targets, and the last rule
  // blocks the rest. Passed connections are logged, which is what log() returns.
  write_file(dir_ / "danted.conf",
             "logoutput: " + (dir_ / "danted.log").string() +
                 "\ninternal: 127.0.0.1 port = " + std::to_string(port_) +
                 "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                 "user.privileged: root\nuser.unprivileged: nobody\n"
                 "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n"
                 "socks pass { from: 127.0.0.1/32 to: 127.0.0.1/32 log: connect }\n"
                 "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
  child_ = std::make_unique<Child>(std::vector<std::string>{
      "danted", "-f", (dir_ / "danted.conf").string(), "-N", "1", "-p",
      (dir_ / "danted.pid").string()});
  running_ = wait_for_port(port_, 20);
}

std::string SocksProxy::log() const { return read_file(dir_ / "danted.log"); }

}  // namespace zelvor::test
