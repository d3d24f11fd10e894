#pragma once
// An https face for a plain test server: a TLS listener on 127.0.0.1 with a certificate of its
// own (a fresh self-signed one for the address 127.0.0.1), relaying each connection's bytes to a
// plain server's port and back. The client trusts it through the certificate file it writes.

#include <string>

#include "support/NetServers.h"

namespace testsupport {

class TlsFront : public LoopbackServer {
 public:
  // Relays to 127.0.0.1:ABackendPort; the certificate (PEM) goes to ACertFile.
  TlsFront(int ABackendPort, const std::string& ACertFile);
  ~TlsFront() override;
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool Ready() const { return ctx_ != nullptr; }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(Port()) + "/"; }

 private:
  void Session(int fd) override;
  int backend_;
  void* ctx_ = nullptr;  // SSL_CTX
};

}  // namespace testsupport
