/*
 * Ends TLS on a client connection and relays the decoded bytes to a plain server on the loopback
 * address, encrypting the answers on the way back. The constructor stores the context in ctx_ only
 * once the key, the certificate and the certificate file are in place, so a null ctx_ marks a
 * failed setup and makes Session return at once. Each session opens a backend connection of its
 * own after the handshake and relays until one side ends or both fall idle.
 */
#include "support/TlsFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace testsupport {

namespace {

// A P-256 key and a certificate for 127.0.0.1 signed by it, valid for a day.
bool MakeCertificate(EVP_PKEY*& AKey, X509*& ACert) {
  // The caller frees both objects, also when this returns false; either may then be null.
  AKey = EVP_EC_gen("P-256");
  ACert = X509_new();
  if (!AKey || !ACert) return false;
  // X.509 versions count from zero, so 2 means version 3, which extensions require.
  X509_set_version(ACert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(ACert), 1);
  // Starting a minute back tolerates a small clock difference.
  X509_gmtime_adj(X509_getm_notBefore(ACert), -60);
  X509_gmtime_adj(X509_getm_notAfter(ACert), 24 * 3600);
  X509_set_pubkey(ACert, AKey);
  X509_NAME* name = X509_get_subject_name(ACert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(ACert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, ACert, ACert, nullptr, nullptr, 0);
  // A client that checks an IP address looks for it among the alternative names, and CA:TRUE lets
  // the certificate act as its own trust anchor. X509_add_ext stores a copy, so each extension is
  // freed here.
  for (const auto& [nid, value] :
       {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
        {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) return false;
    X509_add_ext(ACert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers all the fields set above.
  return X509_sign(ACert, AKey, EVP_sha256()) > 0;
}

int ConnectBackend(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TlsFront::TlsFront(int ABackendPort, const std::string& ACertFile) : backend_(ABackendPort) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The context takes its own references to the certificate and key, so the local ones are
  // released below on every path.
  if (ctx && MakeCertificate(key, cert) && SSL_CTX_use_certificate(ctx, cert) == 1 &&
      SSL_CTX_use_PrivateKey(ctx, key) == 1) {
    if (FILE* f = std::fopen(ACertFile.c_str(), "wb")) {
      PEM_write_X509(f, cert);
      std::fclose(f);
      ctx_ = ctx;
      ctx = nullptr;
    }
  }
  if (ctx) SSL_CTX_free(ctx);
  X509_free(cert);
  EVP_PKEY_free(key);
  ERR_clear_error();
  Start();
}

TlsFront::~TlsFront() {
  // Stopping comes before the free because Session uses ctx_.
  Stop();
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsFront::Session(int fd) {
  if (!ctx_) return;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(static_cast<SSL_CTX*>(ctx_)), &SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
    ERR_clear_error();
    return;
  }
  const int back = ConnectBackend(backend_);
  if (back < 0) return;
  char buf[16384];
  for (;;) {
    // Bytes TLS has already decoded are handed on before waiting on the sockets again.
    if (SSL_pending(ssl.get()) == 0) {
      pollfd p[2] = {{fd, POLLIN, 0}, {back, POLLIN, 0}};
      // Ten seconds without traffic from either side end the relay, as does a poll error.
      if (poll(p, 2, 10000) <= 0) break;
      // A hang-up counts as readable so that recv gets to report the backend's close, which ends
      // the session.
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(back, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (SSL_write(ssl.get(), buf, static_cast<int>(n)) <= 0) break;
        continue;
      }
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    const int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n <= 0) {
      if (SSL_get_error(ssl.get(), n) == SSL_ERROR_WANT_READ) continue;
      break;
    }
    // MSG_NOSIGNAL turns a write to a closed backend into an error instead of a SIGPIPE.
    if (send(back, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
  }
  // Sends the TLS close notice, by which the client can tell a finished answer from a cut one.
  SSL_shutdown(ssl.get());
  ERR_clear_error();
  close(back);
}

}  // namespace testsupport
