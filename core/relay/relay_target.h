// The address a relay channel dials, built by us from a record's host and port. The host must
// be a DNS name or an IP literal (IPv6 with or without brackets) and the port 1 to 65535; the
// target always names its resolver ("dns:///", "ipv4:", "ipv6:"), so no record can make gRPC
// open a Unix socket or pick another transport from a prefix in the host text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct RelayDialTarget {
  std::string target;  // "dns:///relay.example:443", "ipv4:10.0.0.1:443", "ipv6:[::1]:443"
  std::string host;    // the host without brackets: the TLS name and the authority
  int port = 0;
};

struct RelayDialTargetResult {
  std::optional<RelayDialTarget> target;
  std::string error;  // why the host or port was refused; empty when `target` is set
};

RelayDialTargetResult relayDialTarget(std::string_view host, int64_t port);
