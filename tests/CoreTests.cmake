if(TARGET vornel_core)
  add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/relay ${CMAKE_CURRENT_BINARY_DIR}/relay)
  # The fault runs: each shard of seeds and each seed of the real worker programs on its own.
  set(VORNEL_OWN_TESTS_core_tests "FaultKeptSeeds.*")
  foreach(shard RANGE 15)
    list(APPEND VORNEL_OWN_TESTS_core_tests "InProcess/FaultSeeds.*/${shard}")
  endforeach()
  foreach(seed RANGE 5)
    list(APPEND VORNEL_OWN_TESTS_core_tests "RealProcesses/FaultWorkers.*/${seed}")
  endforeach()
  # Leak checks run here as for every program, and in the worker processes its harness starts
  # (they inherit the environment): a test leaves no coroutine suspended past its end (its
  # owners end their waits when they close, its fixtures move their virtual clocks on and cut
  # the ownership rings they built), and the entry runs what the last test posted.
  vornel_test_program(core_tests ${CMAKE_CURRENT_SOURCE_DIR}/core vornel_core vornel_test_relay)
  # Qt, coroutines, the wire schemas' generated code, the records' adapters and the store
  # facade are in most core tests.
  target_precompile_headers(core_tests PRIVATE <QtCore/QObject> <QtCore/QString>
    <QtCore/QVariant> <QtCore/QDateTime> <QtCore/QCoreApplication> <QCoro/QCoroTask>
    <grpcpp/grpcpp.h> <core/gen/proto/vornel.grpc.pb.h> <core/data/records/record_adapter.h>
    <core/data/my_vessa.h>)
  # Its own entry (the test library's default one is then not linked in).
  target_sources(core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/core/core_tests_main.cpp)
  # Checked-in certificate fixtures are read from the source tree.
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/core/relay/x509_decoder_test.cpp
    PROPERTIES COMPILE_DEFINITIONS VORNEL_CERT_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/core/relay/fixtures")
endif()
# The worker harness starts the real background worker program.
if(TARGET core_tests AND TARGET bgworker)
  add_dependencies(core_tests bgworker)
  set_source_files_properties(
    ${CMAKE_CURRENT_SOURCE_DIR}/core/proc/harness/bg_worker_harness_fixture.cpp
    PROPERTIES COMPILE_DEFINITIONS VORNEL_BGWORKER_PATH="$<TARGET_FILE:bgworker>")
endif()
