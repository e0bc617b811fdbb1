// Decrypted connection packages to the records the import screens show. Nothing is stored
// here. Failures throw RelayPkgFormatError with a fixed text.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/gen/proto/relay_config.pb.h"
#include "core/gen/proto/relay_orch_pkg.pb.h"

// Unnumbered, a fresh userCUID, no token, timeout 60; empty fields map to absent ones. The
// name is the alias, else host ":" the port text as the package wrote it. Host and port must
// be dialable (a DNS name or an IP literal, port 1 to 65535), as for every relay record.
RelayData relayDataFromPackage(const relay_config::RelayConnectionPackage& pkg);
// Host, port (1 to 65535), CA certificate, client certificate and key are required; the host
// must be dialable.
OrchestratorData orchestratorDataFromProtoPackage(const relayorch::v1::RelayOrchPackage& pkg);

// Plaintext of a decrypted blob, parsed as the package the caller expects, then mapped.
RelayData relayDataFromPlaintext(std::span<const uint8_t> plaintext);
OrchestratorData orchestratorDataFromPlaintext(std::span<const uint8_t> plaintext);
