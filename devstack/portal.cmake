# The stand-in player portal, kept in its own library so the app's account tests can run it.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
add_library(lumaro_devstack_portal PortalService.cpp ExternalAuthStandIn.cpp)
target_include_directories(lumaro_devstack_portal PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumaro_devstack_portal
  PUBLIC lumaro_devstack lumaro_platform lumaro_platform_linux lumaro_platform_native
         nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE OpenSSL::Crypto ZLIB::ZLIB lumaro_options)

# lumaro-devstack serves the portal too (DevstackOptions::extraRoutes = MountPortal()).
if(TARGET lumaro-devstack)
  target_link_libraries(lumaro-devstack PRIVATE lumaro_devstack_portal)
endif()

file(GLOB PORTAL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/PortalService*.cpp)
if(PORTAL_TEST_SOURCES)
  lumaro_tests(devstack_portal SOURCES ${PORTAL_TEST_SOURCES}
               LIBS lumaro_devstack_portal lumaro_platform_linux)
endif()
