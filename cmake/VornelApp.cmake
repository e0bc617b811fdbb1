# The UI side: the application and UI state, the worker's client, pages, dialogs and views
# (library App), and the libraries it uses. Each library takes every source under its folder.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg SvgWidgets DBus Network Multimedia MultimediaWidgets)
set(CMAKE_AUTOMOC ON)

function(vornel_ui_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp
    ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
  target_precompile_headers(${name} PRIVATE <QtCore/QObject> <QtCore/QString>
    <QtCore/QVariant> <QtWidgets/QWidget> <string> <vector> <memory> <optional>)
  vornel_warnings(${name})
  target_compile_options(${name} PRIVATE ${VORNEL_APP_CODE_FLAGS})
endfunction()

vornel_ui_library(qex_loading_animations qex_loading_animations Qt6::Widgets vornel_core)
vornel_ui_library(splash_video splash_video vornel_core Qt6::Widgets Qt6::Multimedia
  Qt6::MultimediaWidgets)
# The start-up video is an asset of the program: the resource ":/assets/vid/splash.mp4".
if(TARGET splash_video)
  qt_add_resources(splash_video splash_assets PREFIX "/" BASE ${PROJECT_SOURCE_DIR}
    FILES ${PROJECT_SOURCE_DIR}/assets/vid/splash.mp4)
endif()
set(_app_deps vornel_core Qt6::Widgets Qt6::Svg Qt6::SvgWidgets Qt6::DBus Qt6::Network)
foreach(_lib qex_loading_animations splash_video)
  if(TARGET ${_lib})
    list(APPEND _app_deps ${_lib})
  endif()
endforeach()
vornel_ui_library(App app ${_app_deps})
# Built-in assets, read as ":/assets/...".
file(GLOB _app_assets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/icon/*.svg)
if(TARGET App AND _app_assets)
  qt_add_resources(App app_assets PREFIX / BASE ${PROJECT_SOURCE_DIR} FILES ${_app_assets})
endif()

# The program a user starts, and the background worker it starts beside itself: one folder.
if(TARGET App)
  file(GLOB _host_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/*.cpp
    ${PROJECT_SOURCE_DIR}/host/*.h)
  add_executable(vornel ${_host_srcs})
  target_link_libraries(vornel PRIVATE App)
  target_include_directories(vornel PRIVATE ${PROJECT_SOURCE_DIR})
  vornel_warnings(vornel)
  target_compile_options(vornel PRIVATE ${VORNEL_APP_CODE_FLAGS})
  set_target_properties(vornel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The app tour's control channel (host/tour/): in the program only when the build asks, and
  # listening only when VORNEL_TOUR_SOCKET is set at start.
  if(VORNEL_TOUR_CONTROL)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_sources(vornel PRIVATE ${PROJECT_SOURCE_DIR}/host/tour/tour_control.cpp
      ${PROJECT_SOURCE_DIR}/host/tour/tour_control.h)
    target_compile_definitions(vornel PRIVATE VORNEL_TOUR_CONTROL)
    target_link_libraries(vornel PRIVATE Qt6::Test Qt6::Network)
  endif()
  if(TARGET bgworker)
    set_target_properties(bgworker PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    add_dependencies(vornel bgworker)
  endif()
  # The launcher entry that makes vornel the handler of com.vornel links.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/vornel.desktop
    INPUT ${PROJECT_SOURCE_DIR}/host/vornel.desktop.in)
  find_program(VORNEL_DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(VORNEL_DESKTOP_FILE_VALIDATE)
    add_test(NAME vornel_desktop_file
      COMMAND ${VORNEL_DESKTOP_FILE_VALIDATE} ${CMAKE_BINARY_DIR}/bin/vornel.desktop)
  endif()
endif()

# The version and build number the application shows ("app/app_build_info.h").
set(VORNEL_BUILD_NUMBER "1" CACHE STRING "Build number the application shows")
configure_file(${PROJECT_SOURCE_DIR}/app/bloc/app_build_info.h.in
  ${PROJECT_BINARY_DIR}/generated/app/app_build_info.h @ONLY)

# The emoji picker's catalog, ":/assets/emoji/emoji_catalog.json", generated from Unicode's
# emoji-test.txt (Debian package unicode-data) by a small program built first.
set(VORNEL_EMOJI_TEST_TXT "/usr/share/unicode/emoji/emoji-test.txt" CACHE FILEPATH
  "Unicode's emoji-test.txt, the source of the emoji catalog")
if(TARGET App)
  if(NOT EXISTS ${VORNEL_EMOJI_TEST_TXT})
    message(FATAL_ERROR "${VORNEL_EMOJI_TEST_TXT} not found: install unicode-data (scripts/setup-deps)")
  endif()
  add_executable(emoji_catalog_gen ${PROJECT_SOURCE_DIR}/assets/emoji/emoji_catalog_gen.cpp)
  vornel_warnings(emoji_catalog_gen)
  set(_emoji_json ${CMAKE_BINARY_DIR}/generated/assets/emoji/emoji_catalog.json)
  add_custom_command(OUTPUT ${_emoji_json}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/assets/emoji
    COMMAND emoji_catalog_gen ${VORNEL_EMOJI_TEST_TXT} ${_emoji_json}
    DEPENDS emoji_catalog_gen ${VORNEL_EMOJI_TEST_TXT}
    COMMENT "Generating the emoji catalog")
  set_source_files_properties(${_emoji_json} PROPERTIES GENERATED TRUE)
  qt_add_resources(App emoji_assets PREFIX / BASE ${CMAKE_BINARY_DIR}/generated
    FILES ${_emoji_json})
endif()
