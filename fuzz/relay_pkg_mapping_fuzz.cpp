// Arbitrary bytes as the decrypted plaintext of a relay or an orchestrator package, through
// the protocol-buffer parse and the mapping to records. Any input ends in a record or a
// failure, never a crash; a record keeps the invariants the mapping promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <span>

#include "core/share/relay_pkg_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> plain(data, size);
  try {
    RelayData r = relayDataFromPlaintext(plain);
    if (r.dbid != -1 || r.name.empty()) std::abort();
  } catch (const std::exception&) {
  }
  try {
    OrchestratorData o = orchestratorDataFromPlaintext(plain);
    if (o.port < 1 || o.port > 65535 || o.host.empty() || o.isReadOnly()) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
