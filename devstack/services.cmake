# The stand-in HTTP services, the demo show they serve and the lumaro-devstack executable.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CLI11 REQUIRED)
# Packages are zipped with Info-ZIP: its archives pass libzip's consistency check, which the
# streaming zip writer of `cmake -E tar` does not.
find_program(LUMARO_ZIP zip REQUIRED)
pkg_check_modules(DEVSTACK_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

# --- Demo show content, built from the sources in demo/ -------------------------------------
set(DEMO_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/demo)
set(DEMO_CONTENT ${CMAKE_CURRENT_BINARY_DIR}/demo-content)

# Pictures are drawn by a small build tool from their text description.
add_executable(lumaro_demo_pictures demo/PictureTool.cpp)
target_link_libraries(lumaro_demo_pictures PRIVATE nlohmann_json::nlohmann_json ZLIB::ZLIB lumaro_options)

add_custom_command(
  OUTPUT ${DEMO_CONTENT}/pictures.stamp
  COMMAND lumaro_demo_pictures ${DEMO_SOURCE}/pictures.json ${DEMO_CONTENT}
  COMMAND ${CMAKE_COMMAND} -E touch ${DEMO_CONTENT}/pictures.stamp
  DEPENDS lumaro_demo_pictures ${DEMO_SOURCE}/pictures.json
  COMMENT "Drawing the demo show's pictures")

configure_file(${DEMO_SOURCE}/show.json ${DEMO_CONTENT}/show.json COPYONLY)

# One zip per package; entries are the files below the package folder.
set(DEMO_ARCHIVES)
foreach(package webclient buzzer quiz)
  file(GLOB_RECURSE package_files CONFIGURE_DEPENDS RELATIVE ${DEMO_SOURCE}/packages/${package}
       ${DEMO_SOURCE}/packages/${package}/*)
  list(SORT package_files)
  set(package_inputs ${package_files})
  list(TRANSFORM package_inputs PREPEND ${DEMO_SOURCE}/packages/${package}/)
  set(archive ${DEMO_CONTENT}/packages/${package}.zip)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DEMO_CONTENT}/packages
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${LUMARO_ZIP} -q -X -D ${archive} ${package_files}
    WORKING_DIRECTORY ${DEMO_SOURCE}/packages/${package}
    DEPENDS ${package_inputs}
    COMMENT "Packing the demo package ${package}")
  list(APPEND DEMO_ARCHIVES ${archive})
endforeach()

# The shared web assets unpack into the data directory itself, so their entries start with
# WebClient/; the picture tool draws them into their staging folder.
set(WEBCLIENTASSETS_ARCHIVE ${DEMO_CONTENT}/packages/webclientassets.zip)
add_custom_command(
  OUTPUT ${WEBCLIENTASSETS_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DEMO_CONTENT}/packages
  COMMAND ${CMAKE_COMMAND} -E rm -f ${WEBCLIENTASSETS_ARCHIVE}
  COMMAND ${LUMARO_ZIP} -q -X -D -r ${WEBCLIENTASSETS_ARCHIVE} WebClient
  WORKING_DIRECTORY ${DEMO_CONTENT}/staging/webclientassets
  DEPENDS ${DEMO_CONTENT}/pictures.stamp
  COMMENT "Packing the demo package webclientassets")
list(APPEND DEMO_ARCHIVES ${WEBCLIENTASSETS_ARCHIVE})

add_custom_target(lumaro_demo_content ALL DEPENDS ${DEMO_CONTENT}/pictures.stamp ${DEMO_ARCHIVES})

# --- The services --------------------------------------------------------------------------
add_library(lumaro_devstack
  Jwt.cpp
  Records.cpp
  Faults.cpp
  TokenService.cpp
  LeaderboardStandIn.cpp
  ContentFilterStandIn.cpp
  DemoShow.cpp
  Room.cpp
  Services.cpp
  ControlApi.cpp
  AnalyticsCollector.cpp
  AssetStoreServers.cpp
  PushGatewayStandIn.cpp
  ShowGames.cpp
  ShowRunner.cpp
  StateFile.cpp
  Devstack.cpp
  SettingsFile.cpp
  TerminalQr.cpp)
target_include_directories(lumaro_devstack PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumaro_devstack
  PUBLIC lumaro_devstack_bus lumaro_bus lumaro_platform lumaro_platform_linux lumaro_platform_native
         nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE lumaro_asset_store OpenSSL::Crypto PkgConfig::DEVSTACK_QRENCODE fmt::fmt lumaro_options)
# The build tree's demo show; an installed devstack finds its own copy (see install below).
target_compile_definitions(lumaro_devstack PRIVATE LUMARO_DEVSTACK_CONTENT_DIR="${DEMO_CONTENT}")
add_dependencies(lumaro_devstack lumaro_demo_content)

add_executable(lumaro-devstack main.cpp)
target_link_libraries(lumaro-devstack PRIVATE lumaro_devstack CLI11::CLI11 lumaro_options)

install(TARGETS lumaro-devstack)
# The built show without the picture tool's working files.
install(DIRECTORY ${DEMO_CONTENT}/ DESTINATION ${LUMARO_INSTALL_DATADIR}/demo
        PATTERN staging EXCLUDE
        PATTERN *.stamp EXCLUDE)

lumaro_tests(devstack_services
  SOURCES
    tests/JwtTest.cpp
    tests/TokenServiceTest.cpp
    tests/FaultsTest.cpp
    tests/ServicesTest.cpp
    tests/StateFileTest.cpp
    tests/ShowRunnerTest.cpp
    tests/LeaderboardStandInTest.cpp
    tests/SettingsFileTest.cpp
  LIBS lumaro_devstack lumaro_foundation lumaro_platform_linux lumaro_platform_testing)

add_test(NAME devstack.ShellStartCurlStop
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/devstack_curl.sh $<TARGET_FILE:lumaro-devstack>)
set_tests_properties(devstack.ShellStartCurlStop PROPERTIES LABELS "integration" TIMEOUT 60)
