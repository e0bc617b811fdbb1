// The test relay as a program, to run beside the application:
//   vornel_test_relay_server [--tls=insecure|self-signed|ca] [--port=N] [--token=T]
//                            [--cert-dir=DIR] [--hold-uploads]
// In a TLS mode it makes fresh certificates and writes what a client needs into DIR (default
// the current directory): server_cert.der, ca_cert.der, client_cert.der, client_key.pkcs8.der.
// It listens on 127.0.0.1 until SIGINT or SIGTERM. With --hold-uploads every attachment upload
// waits at the relay until it stops, so that a test can cut an upload off while it is on its way.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "test_relay_server.h"

namespace {

bool writeFile(const std::filesystem::path& path, const vornel_test::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int usage() {
  std::cerr << "usage: vornel_test_relay_server [--tls=insecure|self-signed|ca] [--port=N] "
               "[--token=T] [--cert-dir=DIR] [--hold-uploads]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tls = "insecure";
  std::string certDir = ".";
  vornel_test::TestRelayOptions options;
  bool holdUploads = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
      return std::nullopt;
    };
    if (auto v = value("--tls")) {
      tls = *v;
    } else if (auto v = value("--port")) {
      try {
        options.port = std::stoi(*v);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (auto v = value("--token")) {
      options.accessToken = *v;
    } else if (auto v = value("--cert-dir")) {
      certDir = *v;
    } else if (arg == "--hold-uploads") {
      holdUploads = true;
    } else {
      return usage();
    }
  }
  if (tls != "insecure" && tls != "self-signed" && tls != "ca") return usage();

  // Block the stop signals before gRPC starts its threads, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    if (tls != "insecure") {
      vornel_test::TestRelayPki pki = vornel_test::makeRelayPki(tls == "self-signed");
      std::filesystem::path dir(certDir);
      std::filesystem::create_directories(dir);
      bool written = writeFile(dir / "server_cert.der", pki.server.der) &&
                     writeFile(dir / "ca_cert.der", pki.ca.der) &&
                     writeFile(dir / "client_cert.der", pki.client.der) &&
                     writeFile(dir / "client_key.pkcs8.der", pki.client.key.pkcs8Der());
      if (!written) {
        std::cerr << "cannot write certificates to " << certDir << "\n";
        return 1;
      }
      options.tls = pki.serverTls();
    }
    vornel_test::TestRelayServer server(options);
    if (holdUploads) server.service().script().hold(vornel_test::RelayMethod::SendAttachment);
    std::cout << "test relay listening on " << server.target() << " tls=" << tls << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "test relay failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
