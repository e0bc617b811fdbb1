# The UI's tests: one program, run offscreen, with its own entry that makes a QApplication.
# Tests that need the real worker program or the test relay link them as core_tests does.
if(TARGET App)
  vornel_test_program(app_tests ${CMAKE_CURRENT_SOURCE_DIR}/app App vornel_test_relay)
endif()
if(TARGET app_tests)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(app_tests PRIVATE Qt6::Test)
  target_precompile_headers(app_tests PRIVATE <QtCore/QObject> <QtCore/QString>
    <QtCore/QVariant> <QtWidgets/QApplication> <QtWidgets/QWidget> <QCoro/QCoroTask>)
  target_sources(app_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app/app_tests_main.cpp)
  if(TARGET bgworker)
    add_dependencies(app_tests bgworker)
    target_compile_definitions(app_tests PRIVATE VORNEL_BGWORKER_PATH="$<TARGET_FILE:bgworker>")
  endif()
endif()

# The screens program (not a test): scripts/screens runs it under Xvfb and it writes one PNG per
# named scene. Later issues add scenes as sources in tests/app/screens/.
file(GLOB _screens_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/screens/*.cpp)
if(TARGET App AND _screens_srcs)
  add_executable(vornel_screens ${_screens_srcs})
  target_link_libraries(vornel_screens PRIVATE App)
  # Scenes that show certificates make them at start.
  if(TARGET vornel_test_relay)
    target_link_libraries(vornel_screens PRIVATE vornel_test_relay)
  endif()
  target_include_directories(vornel_screens PRIVATE ${PROJECT_SOURCE_DIR})
  vornel_warnings(vornel_screens)
endif()

# The second UI side of the end-to-end test (the application state is one per process). It is
# built beside app_tests, which starts it from its own folder.
if(TARGET app_tests)
  add_executable(ui_side_driver ${CMAKE_CURRENT_SOURCE_DIR}/app/ui_side_driver/main.cpp)
  target_link_libraries(ui_side_driver PRIVATE App)
  target_include_directories(ui_side_driver PRIVATE ${PROJECT_SOURCE_DIR})
  vornel_warnings(ui_side_driver)
  add_dependencies(app_tests ui_side_driver)
endif()

# The app tour (tests/tour/): two users' real programs, the real worker and the first-run seed's
# test relays (on free ports, which the programs take from the tour), driven through the windows'
# control channel. One CTest entry; a leak checker's own crash at a program's exit runs it once
# more (tests/ci/lsan_tracer_retry).
if(VORNEL_TOUR_CONTROL AND TARGET vornel AND TARGET bgworker AND TARGET vornel_test_relay_server)
  find_package(Qt6 REQUIRED COMPONENTS Gui Network)
  add_executable(app_tour ${CMAKE_CURRENT_SOURCE_DIR}/tour/app_tour_test.cpp)
  target_link_libraries(app_tour PRIVATE Qt6::Core Qt6::Gui Qt6::Network GTest::gtest)
  target_include_directories(app_tour PRIVATE ${PROJECT_SOURCE_DIR})
  vornel_warnings(app_tour)
  target_compile_options(app_tour PRIVATE ${VORNEL_TEST_CODE_FLAGS})
  target_compile_definitions(app_tour PRIVATE
    VORNEL_TOUR_VORNEL="$<TARGET_FILE:vornel>"
    VORNEL_TOUR_RELAY_SERVER="$<TARGET_FILE:vornel_test_relay_server>"
    VORNEL_TOUR_SEED_RELAYS="${CMAKE_BINARY_DIR}/seed_relays.txt")
  add_dependencies(app_tour vornel bgworker vornel_test_relay_server)
  add_test(NAME app_tour COMMAND ${PROJECT_SOURCE_DIR}/tests/ci/lsan_tracer_retry
    $<TARGET_FILE:app_tour>)
  set_tests_properties(app_tour PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900
    COST 2000)
endif()
