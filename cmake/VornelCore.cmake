# The background worker's logic: records and stores, cipher chain, networking, pipeline.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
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
  target_link_libraries(vornel_core PUBLIC PkgConfig::ARGON2 zaq_cryptography zaq_cryptography_bridge
    QCoro6::Core Qt6Keychain::Qt6Keychain)
  vornel_warnings(vornel_core)
endif()
