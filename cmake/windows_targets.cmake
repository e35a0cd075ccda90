# The Windows side of the build (cross-built; see cmake/toolchain-mingw64.cmake).
# Everything of src/platform/win32 that the back end does not hold itself.
file(GLOB QUILLON_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
list(FILTER QUILLON_WIN32_SOURCES EXCLUDE REGEX "(files_win32|thread_name_win32|http_transport_winhttp|wide_text_win32)\\.cpp$")
add_library(quillon_platform_win32 STATIC ${QUILLON_WIN32_SOURCES} src/platform/http_message.cpp
  src/platform/http_server.cpp src/platform/loopback_connection.cpp)
target_link_libraries(quillon_platform_win32 PUBLIC quillon_backend d3d11 dxgi gdi32 user32 ws2_32 shell32 ole32
  PRIVATE quillon_warnings)

# quillon-headless.exe: the loopback bridge, as on Linux.
add_executable(quillon-headless src/headless/main.cpp)
target_link_libraries(quillon-headless PRIVATE quillon_app quillon_headless_bridge quillon_platform_win32
  quillon_warnings)

# quillon.exe: the same back end and bridge, its pages in the browser's app
# windows; a Windows program, so no console opens with it.
add_executable(quillon WIN32 src/app/main_browser.cpp)
target_link_libraries(quillon PRIVATE quillon_app quillon_headless_bridge quillon_platform_win32 quillon_warnings)

# What the tests under Wine open in place of Microsoft Edge.
add_executable(browser-stand-in tools/browser-stand-in/main_win32.cpp)
target_link_libraries(browser-stand-in PRIVATE quillon_platform_win32 quillon_warnings)

# The game stand-in as a Win32 window, for the tests under Wine.
include(${PROJECT_SOURCE_DIR}/tools/game-sim/CMakeLists_win32.cmake)

if(QUILLON_TESTS)
  # Tests run under Wine, in a prefix that lives and dies with this build folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR bash "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh" "${CMAKE_BINARY_DIR}/wine-prefix")
  enable_testing()
  add_subdirectory(tests)
endif()
