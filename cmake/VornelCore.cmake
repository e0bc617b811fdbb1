# The background worker's logic: records and stores, cipher chain, networking, pipeline.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# HEIC / HEIF pictures of the attachment converter.
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
# Coroutines over Qt event loops; the secure credential store for the store key.
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(Qt6Keychain REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/VornelProto.cmake)
set(CMAKE_AUTOMOC ON)

file(GLOB_RECURSE CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/core/*.h)
if(CORE_SOURCES)
  add_library(vornel_core STATIC ${CORE_SOURCES})
  target_include_directories(vornel_core PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vornel_core PUBLIC vessa vornel_proto Qt6::Core Qt6::Gui OpenSSL::Crypto PkgConfig::SODIUM)
  target_precompile_headers(vornel_core PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QVariant> <QtCore/QDateTime>
    <string> <vector> <memory> <optional>)
  target_link_libraries(vornel_core PUBLIC PkgConfig::ARGON2 PkgConfig::HEIF zaq_cryptography zaq_cryptography_bridge
    QCoro6::Core Qt6Keychain::Qt6Keychain)
  vornel_warnings(vornel_core)
  target_compile_options(vornel_core PRIVATE ${VORNEL_APP_CODE_FLAGS})
endif()

# The seed packages' relay hosts, ports and access tokens and their channel uuids are build
# settings, passed to the files that make the packages. Hosts default to the loopback address;
# the developer package's relays keep a port each so that they stay distinct endpoints there.
set(VORNEL_SEED_RELAY_HOST "127.0.0.1" CACHE STRING "Host of the first-run seed relays and of the developer relay dovrik")
set(VORNEL_SEED_RELAY1_TOKEN "zulu9-plain-value-xyz-quoms-vadra" CACHE STRING "Access token of seed relay 1")
set(VORNEL_SEED_RELAY2_TOKEN "qa7hkw2nx84pyr6tjf3mcv1e" CACHE STRING "Access token of seed relay 2")
set(VORNEL_SEED_CHANNEL1_UUID "k2m9ryqa6wzn4tfhj0sbx7pg" CACHE STRING "Uuid of seed channel lobby")
set(VORNEL_SEED_CHANNEL2_UUID "p8wt3nvh5yck1gmr0xoje4lb" CACHE STRING "Uuid of seed channel bug reports")
set(VORNEL_SEED_CHANNEL3_UUID "t4hs8dlk2vfy6nbj0rpmo9xa" CACHE STRING "Uuid of seed channel feedback and support")
set(VORNEL_SEED_TEST_TOKEN "qa7hkw2nx84pyr6tjf3mcv1e" CACHE STRING "Access token of the developer seed relays")
set(VORNEL_SEED_TEST_DOVRIK_PORT 19761 CACHE STRING "Port of the developer seed relay dovrik")
set(VORNEL_SEED_TEST_CHUNKY_HOST "127.0.0.1" CACHE STRING "Host of the developer seed relay chunky")
set(VORNEL_SEED_TEST_CHUNKY_PORT 19762 CACHE STRING "Port of the developer seed relay chunky")
set(VORNEL_SEED_TEST_M3_HOST "127.0.0.1" CACHE STRING "Host of the developer seed relay M3 local")
set(VORNEL_SEED_TEST_M3_PORT 19763 CACHE STRING "Port of the developer seed relay M3 local")
set(VORNEL_SEED_TEST_CHANNEL1_UUID "ref-gamma-demo-roomie-1" CACHE STRING "Uuid of developer seed channel 1")
set(VORNEL_SEED_TEST_CHANNEL2_UUID "ref-gamma-demo-roomie-2" CACHE STRING "Uuid of developer seed channel 2")
set(VORNEL_SEED_TEST_CHANNEL3_UUID "ref-gamma-demo-roomie-3" CACHE STRING "Uuid of developer seed channel 3")
set(VORNEL_ITEST_TOKEN "field-proxy-codex" CACHE STRING "Default access token of the integration-test seed relays")
set(_seed_defs)
foreach(_seed RELAY_HOST RELAY1_TOKEN RELAY2_TOKEN CHANNEL1_UUID CHANNEL2_UUID CHANNEL3_UUID
        TEST_TOKEN TEST_CHUNKY_HOST TEST_M3_HOST TEST_CHANNEL1_UUID TEST_CHANNEL2_UUID
        TEST_CHANNEL3_UUID)
  list(APPEND _seed_defs "VORNEL_SEED_${_seed}=\"${VORNEL_SEED_${_seed}}\"")
endforeach()
foreach(_seed TEST_DOVRIK_PORT TEST_CHUNKY_PORT TEST_M3_PORT)
  list(APPEND _seed_defs "VORNEL_SEED_${_seed}=${VORNEL_SEED_${_seed}}")
endforeach()
list(APPEND _seed_defs "VORNEL_ITEST_TOKEN=\"${VORNEL_ITEST_TOKEN}\"")
# A build with the tour's control lets the tour give the seed's relays other ports
# (Beta1DataGen::seedPort); no other build reads them from outside.
if(VORNEL_TOUR_CONTROL)
  list(APPEND _seed_defs VORNEL_TOUR_CONTROL)
endif()
set_source_files_properties(${PROJECT_SOURCE_DIR}/core/data/beta1_data_gen.cpp
  ${PROJECT_SOURCE_DIR}/core/data/itest_data_gen.cpp
  PROPERTIES COMPILE_DEFINITIONS "${_seed_defs}")

# The relay that carries share packages between devices.
set(VORNEL_SHARE_RELAY_HOST "127.0.0.1" CACHE STRING "Host of the share relay")
set_source_files_properties(${PROJECT_SOURCE_DIR}/core/data/records/share_pkg_data.cpp
  PROPERTIES COMPILE_DEFINITIONS "VORNEL_SHARE_RELAY_HOST=\"${VORNEL_SHARE_RELAY_HOST}\"")

# The relays the first-run seed points at, for scripts/run to start: one line each, "name host
# port token" ("-": no token, any is accepted). The ports are those of the seed's records.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/seed_relays.txt CONTENT
  "relay1 ${VORNEL_SEED_RELAY_HOST} 19760 ${VORNEL_SEED_RELAY1_TOKEN}
relay2 ${VORNEL_SEED_RELAY_HOST} 19761 ${VORNEL_SEED_RELAY2_TOKEN}
share ${VORNEL_SHARE_RELAY_HOST} 19767 -
")
