/*
 * Turns a host and a port into a gRPC target string that names its resolver, or into an error
 * text. The port is checked first; the host is then tried as IPv6, as IPv4 and as a DNS name, and
 * the first match decides the prefix.
 */
#include "core/relay/relay_target.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t kMaxDnsName = 253;
constexpr size_t kMaxDnsLabel = 63;

bool isIpv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool isIpv6(const std::string& text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

// Letters, digits and inner hyphens per label; a last label of digits only would be a
// malformed address, not a name.
bool isDnsName(std::string_view name) {
  // Dropped only from this view: "relay.example." passes the checks, and the target keeps its
  // final dot.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxDnsName) return false;
  bool lastAllDigits = false;
  size_t start = 0;
  // `<=` gives a leftover dot one more round: "a.." is cut to "a.", whose second label is empty
  // and refused.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > kMaxDnsLabel) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    lastAllDigits = std::all_of(label.begin(), label.end(),
                                [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    start = end + 1;
  }
  return !lastAllDigits;
}

}  // namespace

RelayDialTargetResult relayDialTarget(std::string_view host, int64_t port) {
  if (port < 1 || port > 65535) {
    return {std::nullopt, "invalid relay port " + std::to_string(port) + " (1-65535)"};
  }
  const std::string portText = std::to_string(port);
  if (host.empty()) return {std::nullopt, "invalid relay host (empty)"};
  std::string bare(host);
  const bool bracketed = bare.size() >= 2 && bare.front() == '[' && bare.back() == ']';
  if (bracketed) bare = bare.substr(1, bare.size() - 2);
  if (isIpv6(bare)) {
    return {RelayDialTarget{"ipv6:[" + bare + "]:" + portText, bare, static_cast<int>(port)}, {}};
  }
  if (!bracketed && isIpv4(bare)) {
    return {RelayDialTarget{"ipv4:" + bare + ":" + portText, bare, static_cast<int>(port)}, {}};
  }
  if (!bracketed && isDnsName(bare)) {
    return {RelayDialTarget{"dns:///" + bare + ":" + portText, bare, static_cast<int>(port)}, {}};
  }
  return {std::nullopt, "invalid relay host (not a DNS name or IP address)"};
}
