# The stand-in player portal, kept in its own library so the app's account tests can run it.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
# The token service, records and faults come from the devstack library; until that library is
# part of the build, the portal carries its own copy of those sources.
if(TARGET lumaro_devstack)
  set(PORTAL_DEVSTACK_LIB lumaro_devstack)
  add_library(lumaro_devstack_portal PortalService.cpp)
else()
  set(PORTAL_DEVSTACK_LIB)
  add_library(lumaro_devstack_portal PortalService.cpp TokenService.cpp Jwt.cpp Records.cpp Faults.cpp)
endif()
target_include_directories(lumaro_devstack_portal PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumaro_devstack_portal
  PUBLIC ${PORTAL_DEVSTACK_LIB} lumaro_platform lumaro_platform_linux lumaro_platform_native
         nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE OpenSSL::Crypto ZLIB::ZLIB lumaro_options)

file(GLOB PORTAL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/PortalService*.cpp)
if(PORTAL_TEST_SOURCES)
  lumaro_tests(devstack_portal SOURCES ${PORTAL_TEST_SOURCES}
               LIBS lumaro_devstack_portal lumaro_platform_linux CURL::libcurl)
endif()
