#pragma once
// Small network peers for tests, on 127.0.0.1 with a port the system picks: a UDP receiver, an
// SMTP server and an FTP server, each serving from a thread of its own and recording what it got.
// They speak just enough of their protocol for one client at a time.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A TCP listener on 127.0.0.1:<free port>; -1 when none could be made.
int ListenLoopback(int& port);
// Accepts one connection within ms; -1 when none came.
int AcceptWithin(int listener, int ms);

class UdpReceiver {
 public:
  UdpReceiver();
  ~UdpReceiver();
  int Port() const { return port_; }
  // The next datagram within ms; false when none came.
  bool Receive(std::string& out, int ms = 3000);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TCP server on 127.0.0.1 that serves one connection after the other from its thread.
class LoopbackServer {
 public:
  virtual ~LoopbackServer() = default;
  int Port() const { return port_; }

 protected:
  void Start();                            // the derived server calls it last in its constructor
  void Stop();                             // and first in its destructor
  bool Stopping() const { return stop_; }  // a session that waits ends early then
  virtual void Session(int fd) = 0;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SmtpServer : public LoopbackServer {
 public:
  struct Options {
    bool offerStartTls = false;  // EHLO lists STARTTLS (the command is then refused with 454)
    bool offerAuth = false;      // EHLO lists AUTH PLAIN LOGIN
  };
  explicit SmtpServer(Options o);
  ~SmtpServer() override;
  // What the last session got: every command line, the sender, the recipients and the data.
  std::vector<std::string> Commands();
  std::string From();
  std::vector<std::string> Recipients();
  std::string Data();
  // The user and password of an AUTH PLAIN or AUTH LOGIN.
  std::string AuthUser();
  std::string AuthPassword();

 private:
  void Session(int fd) override;
  Options o_;
  std::mutex mu_;
  std::vector<std::string> commands_, rcpt_;
  std::string from_, data_, user_, password_;
};

class FtpServer : public LoopbackServer {
 public:
  FtpServer();
  ~FtpServer() override;
  std::vector<std::string> Commands();
  // The folder of the last CWD, the name and bytes of the last STOR, and whether its data came
  // over a connection the client opened (passive) or the server opened (active).
  std::string Folder();
  std::string StoredName();
  std::string StoredData();
  bool PassiveData();
  std::string User();
  std::string Password();

 private:
  void Session(int fd) override;
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::string folder_, name_, data_, user_, password_;
  bool passive_ = false;
};

}  // namespace testsupport
