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
